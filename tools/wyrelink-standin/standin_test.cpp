/*
 * Checks command line parsing, then drives a real Standin over loopback connections as its clients
 * would. Each daemon test calls start() first, then dials front ends whose reader threads queue
 * incoming notifications. NextKind() and Next() take from that queue in order, so a test has to
 * consume each notification before it can check a later one, and an unexpected extra one shows up
 * as a mismatch at the next call. HTTP requests, CONNECT tunnels and message front ends all go to
 * the same port. Log lines are collected through a callback and searched by substring.
 */
#include "tools/wyrelink-standin/standin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/wyrelink/local_client.h"
#include "ipn/masked_prefs.h"
#include "tools/wyrelink-standin/standin_test_util.h"

namespace wy::tools::standin {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using testutil::frontEnd;
using testutil::httpExchange;
using testutil::httpGet;

// ---- command line ----

TEST(ParseArgsTest, AcceptsEveryOption) {
  // Mixes the two accepted spellings, a value as the next argument and a value after "=", so both
  // are covered in one parse.
  std::vector<std::string> args = {"--port",
                                   "0",
                                   "--peers",
                                   "5",
                                   "--version=1.2.3",
                                   "--err-message",
                                   "bad",
                                   "--drop-after",
                                   "3",
                                   "--refuse-for",
                                   "1.5",
                                   "--status-code",
                                   "403",
                                   "--slow-start",
                                   "0.25",
                                   "--login-user",
                                   "ann@x",
                                   "--churn",
                                   "20",
                                   "--churn-every=0.05"};
  auto a = ParseArgs(args);
  ASSERT_TRUE(a) << a.error().Message();
  EXPECT_FALSE(a->help);
  const Options& o = a->opts;
  EXPECT_EQ(o.port, 0);
  EXPECT_EQ(o.peers, 5);
  EXPECT_EQ(o.version, "1.2.3");
  EXPECT_EQ(o.errMessage, "bad");
  EXPECT_EQ(o.dropAfter, 3);
  // Durations are given in seconds with a fraction and kept as milliseconds: "1.5" becomes 1500
  // and, below, "0.25" becomes 250.
  EXPECT_EQ(o.refuseFor, std::chrono::milliseconds(1500));
  EXPECT_EQ(o.statusCode, 403);
  EXPECT_EQ(o.slowStart, std::chrono::milliseconds(250));
  EXPECT_EQ(o.loginUser, "ann@x");
  EXPECT_EQ(o.churn, 20);
  EXPECT_EQ(o.churnEvery, std::chrono::milliseconds(50));

  // An empty list must succeed and leave the defaults in place.
  auto d = ParseArgs(std::vector<std::string>{});
  ASSERT_TRUE(d);
  EXPECT_EQ(d->opts.port, 48913);
  EXPECT_EQ(d->opts.peers, 20);
  EXPECT_EQ(d->opts.statusCode, 200);
  EXPECT_TRUE(ParseArgs(std::vector<std::string>{"--help"})->help);
}

TEST(ParseArgsTest, RejectsBadInput) {
  struct Case {
    std::vector<std::string> args;
    // Only a part of the error message, so the rest of the wording may change freely.
    std::string want;
  };
  // 65536 is one past the largest 16-bit port, and "12x" starts with a valid number, so parsing
  // must consume the whole value. "--drop-after" stands last with nothing after it, which is a
  // different error from the empty string given to "--login-user".
  const Case cases[] = {
      {{"--port", "65536"}, "invalid value \"65536\" for --port"},
      {{"--port", "12x"}, "invalid value \"12x\" for --port"},
      {{"--peers", "-1"}, "--peers"},
      {{"--status-code", "404"}, "want 200, 403 or 500"},
      {{"--refuse-for", "soon"}, "--refuse-for"},
      {{"--slow-start", "-1"}, "--slow-start"},
      {{"--drop-after"}, "option --drop-after needs a value"},
      {{"--login-user", ""}, "must not be empty"},
      {{"--bogus", "1"}, "unknown option \"--bogus\""},
  };
  for (const auto& c : cases) {
    auto a = ParseArgs(c.args);
    // The option's name is printed on failure, since the loop would otherwise not tell which case
    // broke.
    ASSERT_FALSE(a) << c.args[0];
    EXPECT_THAT(a.error().Message(), HasSubstr(c.want));
  }
}

// ---- the daemon in-process ----

class StandinTest : public ::testing::Test {
 protected:
  // Overrides the port and peer count whatever the caller passed. Port 0 lets the system choose a
  // free one, read back through Port(), and four peers is what the "netmap 4" expectations rely
  // on.
  void start(Options o = {}) {
    o.port = 0;
    o.peers = 4;
    s_ = std::make_unique<Standin>(o, [this](std::string_view l) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(l);
    });
    ASSERT_FALSE(s_->Start(Background()));
  }
  std::unique_ptr<frontEnd> dial() {
    auto f = frontEnd::Dial(s_->Port());
    EXPECT_TRUE(f);
    return f;
  }
  std::string log() {
    std::lock_guard lock(mu_);
    std::string out;
    for (const auto& l : lines_) out += l + "\n";
    return out;
  }
  // Preferences with a login name. Starting with these leads to Running, whereas the bare defaults
  // lead to NeedsLogin, as the HTTP login test shows.
  static ipn::Prefs loggedIn(bool wantRunning) {
    ipn::Prefs p = ipn::DecodeDefaultPrefs();
    p.WantRunning = wantRunning;
    p.Persist.emplace();
    p.Persist->LoginName = "me@example.com";
    return p;
  }

  // Guards lines_. Both are declared before s_ so that they are destroyed after it: the daemon's
  // log callback uses them for as long as the daemon lives.
  std::mutex mu_;
  std::vector<std::string> lines_;
  std::unique_ptr<Standin> s_;
};

TEST_F(StandinTest, StateChangesReachEveryFrontEnd) {
  start();
  auto a = dial();
  a->bc().Start(testutil::withPrefs(loggedIn(true)));
  // The map comes twice on the way up, once before Running and once after it.
  for (auto want : {"prefs want=true", "state=Starting", "netmap 4", "state=Running", "netmap 4"}) {
    EXPECT_EQ(a->NextKind(), want);
  }
  // A second front end gets the whole picture; the first hears of nothing new.
  auto b = dial();
  // Front end a is deliberately not read here. If this start had sent it anything, its next read
  // below would not be "prefs want=false".
  b->bc().Start(testutil::withPrefs(loggedIn(true)));
  for (auto want : {"prefs want=true", "state=Starting", "netmap 4", "state=Running", "netmap 4"}) {
    EXPECT_EQ(b->NextKind(), want);
  }

  // One front end's change is echoed to both, the sender included, with the preferences ahead of
  // the state they cause.
  b->bc().SetPrefs(loggedIn(false));
  for (auto* f : {a.get(), b.get()}) {
    EXPECT_EQ(f->NextKind(), "prefs want=false");
    EXPECT_EQ(f->NextKind(), "state=Stopped");
  }

  // An edit of one field, a command beyond the front end's own record.
  const std::string msg = R"({"Version":"x","EditPrefs":{"WantRunning":true,"WantRunningSet":true}})";
  // Written straight to the connection because the command doesn't go through BackendClient.
  // WantRunningSet marks the field as part of the edit; the login name must survive it, or the
  // state would not return to Running.
  ASSERT_FALSE(ipn::WriteMsg(a->conn(), msg));
  for (auto* f : {a.get(), b.get()}) {
    for (auto want : {"prefs want=true", "state=Starting", "netmap 4", "state=Running", "netmap 4"}) {
      EXPECT_EQ(f->NextKind(), want);
    }
  }

  a->bc().Logout();
  for (auto* f : {a.get(), b.get()}) {
    // Next() instead of NextKind(), whose text shows only WantRunning and would hide LoggedOut and
    // Persist.
    auto n = f->Next();
    ASSERT_TRUE(n && n->Prefs);
    EXPECT_TRUE(n->Prefs->LoggedOut);
    EXPECT_FALSE(n->Prefs->Persist);
    EXPECT_EQ(f->NextKind(), "state=NeedsLogin");
  }
  const std::string l = log();
  EXPECT_THAT(l,
              HasSubstr("command: SetPrefs WantRunning=false LoggedOut=false LoginName=\"me@example.com\""));
  EXPECT_THAT(l, HasSubstr("command: EditPrefs MaskedPrefs{WantRunning=true}"));
  // The newline pins the end of the line: Logout is logged without arguments.
  EXPECT_THAT(l, HasSubstr("command: Logout\n"));
}

TEST_F(StandinTest, ChurnReplacesATenthOfTheDevicesInEachLaterMap) {
  Options o;
  o.churn = 3;
  o.churnEvery = std::chrono::milliseconds(1);
  start(o);
  auto a = dial();
  a->bc().Start(testutil::withPrefs(loggedIn(true)));
  for (auto want : {"prefs want=true", "state=Starting", "netmap 4", "state=Running", "netmap 4"}) {
    EXPECT_EQ(a->NextKind(), want);
  }
  // A tenth of four devices is less than one, yet one device must change in every round. The total
  // stays at 4, and exactly one "churn-" name means that round 2's map no longer holds
  // "churn-1-0".
  for (int round = 1; round <= 3; round++) {
    auto n = a->Next();
    ASSERT_TRUE(n && n->NetMap);
    std::vector<std::string> names;
    for (const auto& p : n->NetMap->Peers) names.push_back(p.ComputedName);
    EXPECT_EQ(names.size(), 4u);
    EXPECT_THAT(names, Contains("churn-" + std::to_string(round) + "-0")) << round;
    EXPECT_EQ(std::count_if(names.begin(), names.end(), [](auto& s) { return s.starts_with("churn-"); }), 1);
  }
}

TEST_F(StandinTest, LoginOverHTTPFinishesForEveryone) {
  Options o;
  o.loginUser = "ann@example.com";
  start(o);
  auto a = dial();
  auto b = dial();
  b->bc().RequestEngineStatus();  // a front end is known by its first command
  EXPECT_EQ(b->NextKind(), "engine");
  a->bc().Start(testutil::withPrefs(ipn::DecodeDefaultPrefs()));
  EXPECT_EQ(a->NextKind(), "prefs want=false");
  EXPECT_EQ(a->NextKind(), "state=NeedsLogin");
  // Front end b gets the state without a's preferences before it. Likewise the login address below
  // goes to a alone, since the next thing b reads is "login".
  EXPECT_EQ(b->NextKind(), "state=NeedsLogin");  // the state changed from none

  a->bc().StartLoginInteractive();
  auto url = a->Next();
  ASSERT_TRUE(url && url->BrowseToURL);
  EXPECT_THAT(*url->BrowseToURL, HasSubstr(Sprintf("http://127.0.0.1:%d/login/", s_->Port())));

  // Fetching the page is all it takes to complete the login; no front end sends a further command.
  EXPECT_THAT(httpGet(*url->BrowseToURL), HasSubstr("HTTP/1.1 200 OK"));
  for (auto* f : {a.get(), b.get()}) {
    // The order matters: login finished, then preferences with the new identity, then the states.
    // The front end started with WantRunning false, yet the login still takes it to Running.
    EXPECT_EQ(f->NextKind(), "login");
    auto p = f->Next();
    ASSERT_TRUE(p && p->Prefs && p->Prefs->Persist);
    EXPECT_EQ(p->Prefs->Persist->LoginName, "ann@example.com");
    for (auto want : {"state=Starting", "netmap 4", "state=Running", "netmap 4"})
      EXPECT_EQ(f->NextKind(), want);
  }
  // The address works once.
  EXPECT_THAT(httpGet(*url->BrowseToURL), HasSubstr("HTTP/1.1 404 Not Found"));
}

TEST_F(StandinTest, LocalAPIKeepsConnectionsAndAnswersErrorsAsJSON) {
  Options o;
  o.version = "v-test";
  start(o);
  auto c = net::DialTCP("127.0.0.1", s_->Port());
  ASSERT_TRUE(c);
  const std::string status = httpExchange(**c, "GET /localapi/v0/status HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_THAT(status, HasSubstr("HTTP/1.1 200 OK\r\n"));
  EXPECT_THAT(status, HasSubstr("Wyrelink-Version: v-test\r\n"));
  // No front end has sent Start, so the state is still the initial one.
  EXPECT_THAT(status, HasSubstr(R"("BackendState":"NoState")"));
  // The same connection serves the next request.
  const std::string missing = httpExchange(**c, "GET /nope HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_THAT(missing, HasSubstr("HTTP/1.1 404 Not Found\r\n"));
  EXPECT_THAT(missing, HasSubstr(R"({"Error":"no such path \"/nope\""})"));
  // The path is valid for GET, so the refusal is about the method alone.
  const std::string post =
      httpExchange(**c, "POST /localapi/v0/status HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc");
  EXPECT_THAT(post, HasSubstr("HTTP/1.1 405 Method Not Allowed\r\n"));
}

TEST_F(StandinTest, StatusListsTheNetworkMapsPeers) {
  start();
  auto a = dial();
  a->bc().Start(testutil::withPrefs(loggedIn(true)));
  std::shared_ptr<const types::netmap::NetworkMap> nm;
  // Notifications without a map leave nm null and the loop goes on. The map is the third one,
  // after preferences and Starting, so Running is still queued for the check below.
  for (int i = 0; i < 4 && !nm; i++) {
    auto n = a->Next();
    ASSERT_TRUE(n);
    nm = n->NetMap;
  }
  ASSERT_TRUE(nm);
  EXPECT_EQ(a->NextKind(), "state=Running");

  client::wyrelink::LocalClient lc;
  // Ignores the address the client asks for and connects to this test's daemon.
  lc.Dial = [port = s_->Port()](const Context&, std::string_view, std::string_view) {
    return net::DialTCP("127.0.0.1", port);
  };
  auto st = lc.status(Background(), "");
  ASSERT_TRUE(st) << st.error().Message();
  EXPECT_EQ((*st)->BackendState, "Running");
  // Equal sizes together with a lookup of each key prove that both lists hold the same peers, with
  // none extra in the status.
  ASSERT_EQ((*st)->Peer.size(), nm->Peers.size());
  for (const auto& n : nm->Peers) {
    auto it = (*st)->Peer.find(n.Key);
    ASSERT_NE(it, (*st)->Peer.end());
    EXPECT_EQ(it->second.ID, n.StableID);
    EXPECT_EQ(it->second.ExitNodeOption, n.IsExitNodeOffer());
  }
  ASSERT_TRUE((*st)->Self);
  EXPECT_EQ((*st)->Self->PublicKey, nm->SelfNode->Key);
}

TEST_F(StandinTest, ConnectTunnelsBytesBothWays) {
  start();
  auto l = net::ListenTCP("127.0.0.1", 0);
  ASSERT_TRUE(l);
  // Serves a single connection. Read reports end of stream as an error, which ends the loop; the
  // thread then lets go of its connection.
  std::thread echo([&] {
    auto c = (*l)->Accept();
    if (!c) return;
    char buf[256];
    for (auto n = (*c)->Read(buf); n; n = (*c)->Read(buf)) (void)(*c)->Write(std::string_view(buf, *n));
  });
  auto c = net::DialTCP("127.0.0.1", s_->Port());
  ASSERT_TRUE(c);
  // "ping" travels in the same write as the request, so bytes read along with the header must be
  // passed on to the target and not lost.
  ASSERT_TRUE((*c)->Write(Sprintf("CONNECT 127.0.0.1:%d HTTP/1.0\r\n\r\nping", (*l)->Port())));
  std::string in;
  char buf[256];
  // The reply and the echo may arrive in separate reads, so they are gathered until the echo is
  // complete.
  while (in.find("ping") == std::string::npos) {
    auto n = (*c)->Read(buf);
    ASSERT_TRUE(n) << in;
    in.append(buf, *n);
  }
  EXPECT_EQ(in, "HTTP/1.0 200 OK\r\n\r\nping");
  // Our end of stream reaches the target, whose end comes back.
  (*c)->CloseWrite();
  auto n = (*c)->Read(buf);
  ASSERT_FALSE(n);
  EXPECT_TRUE(Is(n.error(), ErrEOF));
  // The thread refers to l, so it has to finish before the listener is closed.
  echo.join();

  (*l)->Close();
  // With the listener closed nothing accepts on that port, and the failed connection must be
  // answered with 502.
  auto refused = net::DialTCP("127.0.0.1", s_->Port());
  ASSERT_TRUE(refused);
  EXPECT_EQ(httpExchange(**refused, Sprintf("CONNECT 127.0.0.1:%d HTTP/1.0\r\n\r\n", (*l)->Port())),
            "HTTP/1.0 502 Bad Gateway\r\n\r\n");
}

// Flapping can be switched on and off while a front end is connected.
TEST_F(StandinTest, DropAfterChangesWhileRunning) {
  start();
  auto held = dial();
  held->bc().Start(testutil::withPrefs(loggedIn(true)));
  for (auto want : {"prefs want=true", "state=Starting", "netmap 4", "state=Running", "netmap 4"}) {
    EXPECT_EQ(held->NextKind(), want);
  }
  // Five notifications sent: a limit of one closes it at once.
  s_->SetDropAfter(1);
  auto end = held->Next();
  ASSERT_FALSE(end);
  EXPECT_TRUE(Is(end.error(), ErrEOF));

  // With the limit still at one, a new front end gets its first notification and is then closed.
  auto flapped = dial();
  flapped->bc().Start(testutil::withPrefs(loggedIn(true)));
  EXPECT_EQ(flapped->NextKind(), "prefs want=true");
  EXPECT_EQ(flapped->NextKind(), "<EOF>");

  // Zero turns the limit off, so the whole start sequence comes through again.
  s_->SetDropAfter(0);
  auto kept = dial();
  kept->bc().Start(testutil::withPrefs(loggedIn(true)));
  for (auto want : {"prefs want=true", "state=Starting", "netmap 4", "state=Running", "netmap 4"}) {
    EXPECT_EQ(kept->NextKind(), want);
  }
  // An edit from another client of the daemon reaches the front end.
  ipn::MaskedPrefs edit;
  edit.Prefs.WantRunning = false;
  edit.WantRunningSet = true;
  // Called on the daemon directly, with no connection of its own, and still sent to the connected
  // front end.
  s_->EditPrefs(edit);
  EXPECT_EQ(kept->NextKind(), "prefs want=false");
  EXPECT_EQ(kept->NextKind(), "state=Stopped");
  EXPECT_THAT(log(), HasSubstr("edit from elsewhere: MaskedPrefs{WantRunning=false}"));
  EXPECT_THAT(log(), HasSubstr("start answered"));
  // The count is what was really sent, not the limit: five for held, which was past the limit when
  // it was set, and one for flapped.
  EXPECT_THAT(log(), HasSubstr("dropped after 5 notifications"));
  EXPECT_THAT(log(), HasSubstr("dropped after 1 notifications"));
}

TEST_F(StandinTest, BadCommandClosesTheConnection) {
  start();
  auto a = dial();
  // WriteMsg frames the text correctly, so the message arrives whole and it is the decoding that
  // fails.
  ASSERT_FALSE(ipn::WriteMsg(a->conn(), "{not json"));
  auto n = a->Next();
  ASSERT_FALSE(n);
  // ErrEOF means the daemon closed the connection; had it merely ignored the command, Next() would
  // end with ErrDeadlineExceeded.
  EXPECT_TRUE(Is(n.error(), ErrEOF));
  EXPECT_THAT(log(), HasSubstr("bad command"));
}

}  // namespace
}  // namespace wy::tools::standin
