// The stand-in as a real process, driven by the front end's own client code.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <charconv>

#include "base/testing/child_process.h"
#include "client/wyrelink/local_client.h"
#include "ipn/ipc_version.h"
#include "tools/wyrelink-standin/standin_test_util.h"

namespace wy::tools::standin {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testutil::frontEnd;
using testutil::httpGet;
using testutil::kWait;
using wy::testing::ChildProcess;

constexpr std::string_view kListening = "listening on 127.0.0.1:";

// A port of 0 means that the process did not start or did not report its port in time, so the
// tests check it before they go on.
struct runningStandin {
  std::unique_ptr<ChildProcess> proc;
  uint16_t port = 0;
};

// Starts the stand-in and waits until it accepts connections. Without a --port
// among args it picks a free one and reports it.
runningStandin startStandin(std::vector<std::string> args) {
  if (std::find(args.begin(), args.end(), "--port") == args.end()) {
    args.insert(args.end(), {"--port", "0"});
  }
  runningStandin s;
  // The error stream is merged in, so WaitForLine finds the line on whichever stream it is
  // written.
  auto p = ChildProcess::Start(WY_STANDIN_PATH, {.args = args, .env = {}, .mergeStderr = true});
  EXPECT_TRUE(p) << p.error().Message();
  // EXPECT_TRUE only records the failure, so this return is what prevents the use of a process
  // that does not exist.
  if (!p) return s;
  s.proc = std::move(*p);
  auto line = s.proc->WaitForLine(kListening, kWait);
  EXPECT_TRUE(line) << s.proc->OutputText();
  if (line) {
    std::string_view v = std::string_view(*line).substr(line->find(kListening) + kListening.size());
    // Reads digits up to the first other character, so a line end after the number does no harm.
    // If no digit follows, the port stays 0.
    std::from_chars(v.data(), v.data() + v.size(), s.port);
  }
  return s;
}

std::expected<std::shared_ptr<const ipn::ipnstate::Status>, Error> localStatus(uint16_t port) {
  client::wyrelink::LocalClient lc;
  // Ignores the address the client asks for and connects to the given port, so the real client
  // code talks to this process.
  lc.Dial = [port](const Context&, std::string_view, std::string_view) {
    return net::DialTCP("127.0.0.1", port);
  };
  return lc.status(Background(), "");
}

TEST(StandinProcessTest, WholeLogin) {
  auto s = startStandin({"--peers", "7", "--login-user", "test@example.com"});
  ASSERT_NE(s.port, 0);
  auto fe = frontEnd::Dial(s.port);
  ASSERT_TRUE(fe);

  ipn::Prefs prefs = ipn::DecodeDefaultPrefs();
  prefs.WantRunning = true;
  fe->bc().Start(testutil::withPrefs(prefs));
  EXPECT_EQ(fe->NextKind(), "prefs want=true");
  // The wish to run is not enough: no login name is stored yet, so the state is NeedsLogin and no
  // map arrives.
  EXPECT_EQ(fe->NextKind(), "state=NeedsLogin");

  fe->bc().StartLoginInteractive();
  auto url = fe->Next();
  ASSERT_TRUE(url && url->BrowseToURL) << fe->Kind(*url);
  // Takes the browser's part. The login is finished before the page is returned, so the
  // notifications checked next have already been sent.
  EXPECT_THAT(httpGet(*url->BrowseToURL), HasSubstr("HTTP/1.1 200 OK"));

  EXPECT_EQ(fe->NextKind(), "login");
  auto p = fe->Next();
  ASSERT_TRUE(p && p->Prefs && p->Prefs->Persist);
  EXPECT_EQ(p->Prefs->Persist->LoginName, "test@example.com");
  // The order from here on is fixed by sendStateLocked: Starting, the map, Running, the map again.
  EXPECT_EQ(fe->NextKind(), "state=Starting");
  auto nm = fe->Next();
  ASSERT_TRUE(nm && nm->NetMap);
  ASSERT_EQ(nm->NetMap->Peers.size(), 7u);
  EXPECT_EQ(fe->NextKind(), "state=Running");
  EXPECT_EQ(fe->NextKind(), "netmap 7");  // sent again once running

  // Choose an exit node: the preferences come back as sent.
  const knotcfg::Node* exit = nullptr;
  for (const auto& n : nm->NetMap->Peers) {
    // Keeps the last peer that offers itself as an exit node. The pointer leads into the map held
    // by nm, which therefore has to outlive it.
    if (n.IsExitNodeOffer()) exit = &n;
  }
  ASSERT_TRUE(exit);
  ipn::Prefs withExit = p->Prefs->Clone();
  withExit.ExitNodeID = exit->StableID;
  fe->bc().SetPrefs(withExit);
  auto echo = fe->Next();
  ASSERT_TRUE(echo && echo->Prefs);
  EXPECT_TRUE(echo->Prefs->Equals(withExit)) << echo->Prefs->Pretty();

  // The local API lists the same peers as the map.
  auto st = localStatus(s.port);
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ((*st)->BackendState, "Running");
  EXPECT_EQ((*st)->Version, ipn::IPCVersion());
  std::vector<types::key::NodePublic> want;
  for (const auto& n : nm->NetMap->Peers) want.push_back(n.Key);
  // The map's order need not be the order of the keys, so they are sorted before being compared
  // with the status's list.
  std::sort(want.begin(), want.end());
  EXPECT_EQ((*st)->Peers(), want);
  EXPECT_TRUE((*st)->Peer.at(exit->Key).ExitNode);

  // Every command is logged on a line of its own.
  ASSERT_TRUE(s.proc->WaitForLine("command: SetPrefs ", kWait)) << s.proc->OutputText();
  const std::string out = s.proc->OutputText();
  // The login name is empty here because Start was logged before the login took place.
  EXPECT_THAT(out, HasSubstr("command: Start WantRunning=true LoggedOut=false LoginName=\"\""));
  EXPECT_THAT(out, HasSubstr("command: StartLoginInteractive\n"));
  EXPECT_THAT(out, HasSubstr(Sprintf("ExitNodeID=%q", exit->StableID)));

  s.proc->Terminate();
  auto code = s.proc->Wait(kWait);
  ASSERT_TRUE(code);
  // The exit code and the last line are checked only on platforms where ending a process lets it
  // finish its own work.
  if (ChildProcess::TerminateIsGraceful()) {
    EXPECT_EQ(*code, 0);
    EXPECT_TRUE(s.proc->WaitForLine("stopped", kWait)) << s.proc->OutputText();
  }
}

// One option each: how the stand-in misbehaves on request, as the front end sees it.
struct OptionCase {
  std::string name;
  std::vector<std::string> args;
  // Gets a process started with args and does the checking; whatever it records counts for the
  // running test.
  std::function<void(runningStandin&)> check;
};

// Found by GoogleTest when it prints a parameter, which makes failures show the name instead of
// the raw bytes of the struct.
void PrintTo(const OptionCase& c, std::ostream* os) { *os << c.name; }

// Compares beginnings only, so "prefs" matches whatever value of want follows. It returns void
// because ASSERT_TRUE needs that, and a failed one leaves only this function, not the test.
void startAndExpect(runningStandin& s, std::vector<std::string> kinds) {
  auto fe = frontEnd::Dial(s.port);
  ASSERT_TRUE(fe);
  fe->bc().Start(testutil::withPrefs(ipn::DecodeDefaultPrefs()));
  for (const auto& k : kinds) EXPECT_THAT(fe->NextKind(), StartsWith(k));
}

const OptionCase kOptionCases[] = {
    {"OtherVersion",
     {"--version", "0.0.1-other"},
     [](runningStandin& s) {
       // The front end's own client code makes this error from the version in the first
       // notification, so it appears where the preferences would otherwise be.
       startAndExpect(s, {"err=GotNotify: Version mismatch! frontend=\"" + ipn::IPCVersion() +
                          "\" backend=\"0.0.1-other\""});
     }},
    {"ErrMessage",
     {"--err-message", "the daemon broke"},
     [](runningStandin& s) {
       startAndExpect(s, {"prefs", "state=NeedsLogin", "err=the daemon broke"});
     }},
    {"DropAfter",
     {"--drop-after", "2"},
     [](runningStandin& s) {
       // The preferences and the state are the two notifications allowed, so the third read finds
       // the end of the stream.
       startAndExpect(s, {"prefs", "state=NeedsLogin", "<EOF>"});
     }},
    {"Status403",
     {"--status-code", "403"},
     [](runningStandin& s) {
       auto st = localStatus(s.port);
       ASSERT_FALSE(st);
       // The body sent is the word with spaces before it and a line end after it; the client trims
       // these and adds its own prefix.
       EXPECT_EQ(st.error().Message(), "Access denied: denied");
       EXPECT_TRUE(As<client::wyrelink::AccessDeniedError>(st.error()));
     }},
    {"Status500",
     {"--status-code", "500"},
     [](runningStandin& s) {
       auto st = localStatus(s.port);
       ASSERT_FALSE(st);
       // The message is the Error value from the JSON body, without a prefix from the client.
       EXPECT_EQ(st.error().Message(), "status unavailable (--status-code 500)");
     }},
};

class StandinOptionTest : public ::testing::TestWithParam<OptionCase> {};

TEST_P(StandinOptionTest, FrontEndSees) {
  // Each case has a process of its own, so one option's effects cannot reach the next case.
  auto s = startStandin(GetParam().args);
  ASSERT_NE(s.port, 0);
  GetParam().check(s);
  if (HasFailure()) ADD_FAILURE() << "stand-in output:\n" << s.proc->OutputText();
}

// The names become part of the test names, where GoogleTest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Options, StandinOptionTest, ::testing::ValuesIn(kOptionCases),
                         [](const auto& info) { return info.param.name; });

TEST(StandinProcessTest, RefuseForKeepsThePortClosedAtFirst) {
  // A free port, known before the stand-in opens it.
  uint16_t port = 0;
  {
    auto l = net::ListenTCP("127.0.0.1", 0);
    ASSERT_TRUE(l);
    port = (*l)->Port();
  }
  auto p = ChildProcess::Start(WY_STANDIN_PATH,
                               {.args = {"--port", std::to_string(port), "--refuse-for", "3"}, .env = {}});
  ASSERT_TRUE(p) << p.error().Message();
  auto& proc = **p;
  // This line is logged before the three-second wait begins, so the connection attempt that
  // follows falls within the time when the port is closed.
  ASSERT_TRUE(proc.WaitForLine("refusing connections", kWait)) << proc.OutputText();
  auto early = net::DialTCP("127.0.0.1", port);
  EXPECT_FALSE(early) << "the port accepted a connection while it should be closed";
  ASSERT_TRUE(proc.WaitForLine(Sprintf("listening on 127.0.0.1:%d", port), kWait)) << proc.OutputText();
  EXPECT_TRUE(net::DialTCP("127.0.0.1", port));
}

}  // namespace
}  // namespace wy::tools::standin
