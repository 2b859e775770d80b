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

#if GTEST_HAS_DEATH_TEST
TEST(BackendClientDeathTest, UndecodableMessageEndsTheProcess) {
  Fixture f;
  EXPECT_EXIT(f.bc.GotNotifyMsg("{\"State\":"), ::testing::ExitedWithCode(1),
              "BackendClient.Notify: cannot decode message \\(length=9, `\\{\"State\":`\\): ");
}
#endif

}  // namespace
}  // namespace wy::ipn
