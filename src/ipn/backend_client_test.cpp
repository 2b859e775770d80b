#include "ipn/backend_client.h"

#include <gtest/gtest.h>

#include <mutex>

#include "base/stdlog.h"
#include "base/testing/log_capture.h"
#include "ipn/ipc_version.h"

namespace wy::ipn {
namespace {

struct Fixture {
  std::vector<std::string> sent;
  std::vector<Notify> got;
  std::vector<std::string> logs;
  BackendClient bc{types::logger::Logf([this](std::string_view f, std::span<const FmtArg> a) {
                     logs.push_back(Vsprintf(f, a));
                   }),
                   [this](std::string_view b) { sent.emplace_back(b); },
                   [this](Notify n) { got.push_back(n); }};
};

std::string notifyJSON(std::string_view version) {
  return Sprintf(R"({"Version":%q,"State":6,"Prefs":{"WantRunning":true},"NetMap":{"Name":"n"}})", version);
}

TEST(BackendClientTest, MatchingVersionPassesThrough) {
  Fixture f;
  f.bc.GotNotifyMsg("");
  EXPECT_TRUE(f.got.empty()) << "an empty message is ignored";
  f.bc.GotNotifyMsg(notifyJSON(IPCVersion()));
  ASSERT_EQ(f.got.size(), 1u);
  EXPECT_EQ(f.got[0].State, State::Running);
  EXPECT_TRUE(f.got[0].NetMap);
  EXPECT_TRUE(f.logs.empty());
}

TEST(BackendClientTest, VersionMismatchReplacesTheNotification) {
  Fixture f;
  std::string other = IPCVersion();
  other.back() = other.back() == 'x' ? 'y' : 'x';
  f.bc.GotNotifyMsg(notifyJSON(other));
  ASSERT_EQ(f.got.size(), 1u);
  const Notify& n = f.got[0];
  const std::string want =
      "GotNotify: Version mismatch! frontend=\"" + IPCVersion() + "\" backend=\"" + other + "\"";
  EXPECT_EQ(n.ErrMessage, want);
  EXPECT_EQ(n.Version, other);
  EXPECT_FALSE(n.State || n.Prefs || n.NetMap) << "nothing else is delivered";
  EXPECT_EQ(f.logs, std::vector<std::string>{want});

  f.bc.AllowVersionSkew = true;
  f.bc.GotNotifyMsg(notifyJSON(other));
  ASSERT_EQ(f.got.size(), 2u);
  EXPECT_EQ(f.got[1].State, State::Running);
  EXPECT_FALSE(f.got[1].ErrMessage);
}

TEST(BackendClientTest, EveryOperationSendsOneCommand) {
  Fixture f;
  Options opts;
  opts.Prefs = DecodeDefaultPrefs();
  knotcfg::Oauth2Token token;
  token.AccessToken = "t";
  f.bc.Start(opts);
  f.bc.StartLoginInteractive();
  f.bc.Logout();
  f.bc.SetPrefs(DecodeDefaultPrefs());
  f.bc.Login(token);
  f.bc.Quit();
  f.bc.RequestEngineStatus();
  f.bc.RequestStatus();
  const char* set[] = {"Start", "StartLoginInteractive", "Logout",       "SetPrefs", "Login",
                       "Quit",  "RequestEngineStatus",   "RequestStatus"};
  ASSERT_EQ(f.sent.size(), std::size(set));
  for (size_t i = 0; i < f.sent.size(); ++i) {
    auto c = DecodeCommand(f.sent[i]);
    ASSERT_TRUE(c) << f.sent[i];
    EXPECT_EQ(c->Version, IPCVersion());
    const bool flags[] = {bool(c->Start),
                          bool(c->StartLoginInteractive),
                          bool(c->Logout),
                          bool(c->SetPrefs),
                          bool(c->Login),
                          bool(c->Quit),
                          bool(c->RequestEngineStatus),
                          bool(c->RequestStatus)};
    for (size_t j = 0; j < std::size(flags); ++j) EXPECT_EQ(flags[j], i == j) << set[i] << " / " << set[j];
    EXPECT_EQ(c->AllowVersionSkew, i == 7) << set[i];
  }
}

TEST(BackendClientTest, EscapedZeroIsLoggedAndPassedOn) {
  wy::testing::LogCapture log;
  Fixture f;
  Prefs p;
  p.Hostname = std::string("a\0b", 3);
  f.bc.SetPrefs(p);
  ASSERT_EQ(f.sent.size(), 1u);
  EXPECT_NE(f.sent[0].find("a\\u0000b"), std::string::npos);
  EXPECT_NE(log.text().find("[unexpected] zero byte in BackendClient.send command"), std::string::npos);

  const std::string msg = Sprintf(R"({"Version":%q,"BackendLogID":"a\u0000b"})", IPCVersion());
  f.bc.GotNotifyMsg(msg);
  ASSERT_EQ(f.got.size(), 1u);
  EXPECT_EQ(f.got[0].BackendLogID, std::string("a\0b", 3));
  EXPECT_NE(
      log.text().find("[unexpected] zero byte in BackendClient.GotNotifyMsg message: " + Sprintf("%q", msg)),
      std::string::npos)
      << log.text();
}

// Daemon messages carry this device's private keys; a log line about one
// shows a redacted excerpt of at most about a kilobyte.
const std::string kNodeHex(64, 'a'), kMachineHex(64, 'b');

std::string messageWithKeys(std::string_view state, size_t pad) {
  return Sprintf(R"({"Version":%q,"BackendLogID":"z\u0000","State":%s,"NetMap":{"PrivateKey":"privkey:%s"},)"
                 R"("Prefs":{"Config":{"PrivateMachineKey":"privkey:%s"}},"Engine":{"pad":"%s"}})",
                 IPCVersion(), state, kNodeHex, kMachineHex, std::string(pad, 'x'));
}

TEST(BackendClientTest, ZeroByteLineShowsNoKeyAndNoWholeMessage) {
  wy::testing::LogCapture log;
  Fixture f;
  const std::string msg = messageWithKeys("6", 3 << 20);
  f.bc.GotNotifyMsg(msg);
  ASSERT_EQ(f.got.size(), 1u);
  const std::string text = log.text();
  EXPECT_NE(text.find("[unexpected] zero byte in BackendClient.GotNotifyMsg message: "), std::string::npos);
  EXPECT_NE(text.find("privkey:\xE2\x80\xA6"), std::string::npos) << text;
  EXPECT_EQ(text.find(kNodeHex.substr(0, 8)), std::string::npos);
  EXPECT_EQ(text.find(kMachineHex.substr(0, 8)), std::string::npos);
  EXPECT_LT(text.size(), 2000u);
  EXPECT_NE(text.find(Sprintf("(%d bytes in all)", msg.size())), std::string::npos) << text;
}

#if GTEST_HAS_DEATH_TEST
TEST(BackendClientDeathTest, UndecodableMessageEndsTheProcess) {
  Fixture f;
  EXPECT_EXIT(f.bc.GotNotifyMsg("{\"State\":"), ::testing::ExitedWithCode(1),
              "BackendClient.Notify: cannot decode message \\(length=9, `\\{\"State\":`\\): ");
}

// The whole line is known, so matching it shows that neither key is in it.
TEST(BackendClientDeathTest, UndecodableMessageLineShowsNoKey) {
  Fixture f;
  const std::string msg = messageWithKeys("\"bogus\"", 0);
  std::string shown = msg;
  for (const std::string& hex : {kNodeHex, kMachineHex}) shown.replace(shown.find(hex), 64, "\xE2\x80\xA6");
  // The line as a regular expression (built by appends: GCC 12's -Wrestrict
  // misfires on inserting into the string).
  std::string re;
  for (char ch : Sprintf("%#q", shown)) {
    if (std::string_view("\\{}()[].+*?|^$").find(ch) != std::string_view::npos) re += '\\';
    re += ch;
  }
  EXPECT_EXIT(f.bc.GotNotifyMsg(msg), ::testing::ExitedWithCode(1),
              Sprintf("BackendClient.Notify: cannot decode message \\(length=%d, %s\\): ", msg.size(), re));
  // A long one is cut, and says how long it was (how long the cut is, the
  // excerpt's own test shows). The pattern is one that GoogleTest's simple
  // expressions on Windows read too.
  const std::string big = messageWithKeys("\"bogus\"", 1 << 20);
  EXPECT_EXIT(
      f.bc.GotNotifyMsg(big), ::testing::ExitedWithCode(1),
      Sprintf("cannot decode message \\(length=%d, .*\\(%d bytes in all\\)`\\): ", big.size(), big.size()));
}
#endif

}  // namespace
}  // namespace wy::ipn
