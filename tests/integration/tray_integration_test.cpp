// The tray program as a real process against the daemon stand-in: first
// start, single instance with hand-over, and the pid file; its log uploads
// against the log collection stand-in, across a kill and a restart.

#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#endif

#include <iostream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "base/fmt.h"
#include "base/os.h"
#include "base/testing/child_process.h"
#include "net/conn.h"
#ifndef _WIN32
#include "net/dnsfallback/relay_standin.h"
#include "net/tlsdial/openssl_linux.h"
#include "net/tlsdial/test_pki.h"
#endif
#include "ipn/ipc_version.h"
#include "ipn/message.h"
#include "logtail/settings.h"
#include "tests/integration/tray_click.h"
#include "tests/integration/tray_fixture.h"
#include "tools/logcatcher/catcher.h"

namespace wy {
namespace {

using std::chrono::seconds;
using testing::ChildProcess;
using testing::Daemon;
using testing::Home;
using testing::join;
using testing::logID;
using testing::ProcessOptions;
using testing::startTray;
using testing::stopTray;

TEST(TrayIntegrationTest, FirstStartSecondStartAndThePidFile) {
  Daemon d;
  Home h;
  auto first = startTray(h, d.Port(), {"-startup"});
  ASSERT_TRUE(first);
  // A first start asks the daemon to run and stores nothing before a change.
  ASSERT_TRUE(d.WaitFor("command: Start WantRunning=true")) << first->OutputText();
  auto pid = ReadFile(h.pidFile());
  ASSERT_TRUE(pid.has_value());
  EXPECT_EQ(*pid, std::to_string(first->Pid()));
  auto db = ReadFile(join(h.configDir(), "config.db"));
  ASSERT_TRUE(db.has_value());
  EXPECT_EQ(db->find("_prefs"), std::string::npos) << *db;
#ifndef _WIN32
  // Autostart was switched on by the first start; a later start leaves it alone.
  std::string entry = join(join(join(h.root, "config"), "autostart"), "wyrelink-gui.desktop");
  ASSERT_TRUE(ReadFile(entry).has_value()) << first->OutputText();
  ASSERT_FALSE(RemoveFile(entry));
#endif

  // A second start hands over to the first and ends at once.
  auto second = startTray(h, d.Port(), {});
  ASSERT_TRUE(second);
  EXPECT_TRUE(second
                  ->WaitForLine(Sprintf("send gui event wyrelink-main-event-%d, invoked=yes", first->Pid()),
                                seconds(30))
                  .has_value())
      << second->OutputText();
  auto code = second->Wait(seconds(30));
  ASSERT_TRUE(code.has_value()) << second->OutputText();
  EXPECT_EQ(*code, 0);
  // The first tray started its window process, which found no way to show a
  // window here (no display; under Wine no HTML engine) and said so on the
  // standard error it shares with the tray.
  ASSERT_TRUE(first->WaitForLine("gui: ", seconds(30)).has_value()) << first->OutputText();
#ifndef _WIN32
  EXPECT_TRUE(first->WaitForLine("gui exited", seconds(30)).has_value()) << first->OutputText();
#endif
  EXPECT_EQ(*ReadFile(h.pidFile()), std::to_string(first->Pid()));
#ifndef _WIN32
  EXPECT_FALSE(ReadFile(entry).has_value());
#endif

  // Without the pid file a later start runs as a full tray and writes its own.
  ASSERT_FALSE(RemoveFile(h.pidFile()));
  auto third = startTray(h, d.Port(), {"-startup"});
  ASSERT_TRUE(third);
  ASSERT_TRUE(d.WaitFor("command: Start WantRunning=true", 2)) << third->OutputText();
  EXPECT_EQ(*ReadFile(h.pidFile()), std::to_string(third->Pid()));
  EXPECT_FALSE(third->Exited());

  for (auto* p : {first.get(), third.get()}) {
    p->Terminate();
    // A termination signal ends the tray through its exit path, with status 0.
    if (ChildProcess::TerminateIsGraceful()) {
      EXPECT_TRUE(p->WaitForLine("Received signal 15", seconds(30)).has_value()) << p->OutputText();
      EXPECT_TRUE(p->WaitForLine("app exit", seconds(30)).has_value()) << p->OutputText();
    }
    auto c = p->Wait(seconds(30));
    ASSERT_TRUE(c.has_value());
    if (ChildProcess::TerminateIsGraceful()) {
      EXPECT_EQ(*c, 0) << p->OutputText();
    }
  }
}

// ---- log uploads ----

// Clicks "open the window" until done(wait) holds: a click that comes before
// the menu exists, or while it is busy, is dropped as a user's would be.
template <class F>
bool clickOpenUntil(const ChildProcess& tray, const Home& h, F done) {
  for (int i = 0; i < 30; i++) {
    (void)testing::ClickTrayRow(tray.Pid(), testing::kOpenGUIRow, h.env(0));
    if (done(std::chrono::seconds(1))) return true;
  }
  return false;
}

TEST(TrayIntegrationTest, LogsReachTheCollectionService) {
  Daemon d;
  Home h;
  tools::logcatcher::Catcher c({});
  ASSERT_FALSE(c.Start());
  auto tray = startTray(h, d.Port(), {"-startup"}, {"WY_LOG_TARGET=" + c.URL()});
  ASSERT_TRUE(tray);
  auto line = tray->WaitForLine("LogID: ", seconds(30));
  ASSERT_TRUE(line.has_value()) << tray->OutputText();
  const std::string id = logID(h);
  ASSERT_EQ(id.size(), 64u);
  EXPECT_NE(line->find(id), std::string::npos) << *line;

  EXPECT_TRUE(c.WaitFor(id, "\"text\":\"Program starting: v", seconds(30))) << tray->OutputText();
  EXPECT_TRUE(c.WaitFor(id, "\"text\":\"LogID: " + id, seconds(30)));
  EXPECT_TRUE(clickOpenUntil(*tray, h, [&](Duration t) { return c.WaitFor(id, "mOpenGUIMenu clicked", t); }))
      << tray->OutputText();
  EXPECT_EQ(c.LogIDs(), std::vector<std::string>{id});
  stopTray(*tray);
}

// A daemon message that cannot be decoded ends the tray. The line it logs
// shows neither private key the message carries: not on standard error, not
// in the disk buffer, and not in the upload of the next run, which sends what
// the ended run left on disk.
TEST(TrayIntegrationTest, AnUndecodableMessageLeavesNoKeyInAnyLog) {
  const std::string nodeHex(64, 'a'), machineHex = "0123456789abcdef" + std::string(48, 'e');
  const std::string bad = Sprintf(
      R"({"Version":%q,"State":"bogus","NetMap":{"PrivateKey":"privkey:%s"},)"
      R"("Prefs":{"Config":{"PrivateMachineKey":"privkey:%s","LoginName":"u"}},"Engine":{"pad":"%s"}})",
      ipn::IPCVersion(), nodeHex, machineHex, std::string(64 << 10, 'x'));
  auto shows = [&](std::string_view text) {
    return text.find(nodeHex.substr(0, 16)) != std::string::npos ||
           text.find(machineHex.substr(0, 16)) != std::string::npos;
  };

  // A "daemon" that answers the Start command with that message.
  auto l = net::ListenTCP("127.0.0.1", 0);
  ASSERT_TRUE(l) << l.error().Message();
  std::unique_ptr<net::Conn> held;
  std::jthread daemon([&] {
    auto c = (*l)->Accept();
    if (!c) return;
    if (ipn::ReadMsg(**c)) (void)ipn::WriteMsg(**c, bad);
    held = std::move(*c);
  });
  tools::logcatcher::Catcher c({});
  ASSERT_FALSE(c.Start());
  const std::vector<std::string> env = {"WY_LOG_TARGET=" + c.URL()};
  Home h;
  auto first = startTray(h, (*l)->Port(), {"-startup"}, env);
  ASSERT_TRUE(first);
  auto line = first->WaitForLine("BackendClient.Notify: cannot decode message", seconds(60));
  ASSERT_TRUE(line.has_value()) << first->OutputText();
  EXPECT_NE(line->find(Sprintf("cannot decode message (length=%d, ", bad.size())), std::string::npos)
      << *line;
  EXPECT_NE(line->find(Sprintf("(%d bytes in all)", bad.size())), std::string::npos) << *line;
  EXPECT_LT(line->size(), 3000u);
  auto status = first->Wait(seconds(60));
  ASSERT_TRUE(status.has_value()) << first->OutputText();
  EXPECT_EQ(*status, 1);
  (*l)->Close();
  daemon.join();
  const std::string stderrText = first->OutputText();
  EXPECT_FALSE(shows(stderrText)) << "standard error";

  std::string disk;
  for (const char* suffix : {".log1.txt", ".log2.txt"})
    disk += ReadFile(join(h.configDir(), std::string("wyrelink-gui") + suffix)).value_or("");
  EXPECT_NE(disk.find("cannot decode message"), std::string::npos) << disk.substr(0, 2000);
  EXPECT_FALSE(shows(disk)) << "disk buffer";

  const std::string id = logID(h);
  Daemon d;
  auto second = startTray(h, d.Port(), {"-startup"}, env);
  ASSERT_TRUE(second);
  EXPECT_TRUE(c.WaitFor(id, "cannot decode message", seconds(60))) << second->OutputText();
  stopTray(*second);
  for (const auto& r : c.Records(id)) EXPECT_FALSE(shows(r)) << "upload: " << r.substr(0, 300);
}

// Records that could not be uploaded wait on disk: a tray killed while the
// service fails hands them to the next run.
TEST(TrayIntegrationTest, RecordsLoggedBeforeAKillArriveAfterTheRestart) {
  auto d = std::make_unique<Daemon>();
  Home h;
  tools::logcatcher::Catcher c({});
  ASSERT_FALSE(c.Start());
  c.FailFor(std::chrono::hours(1), 500);
  const std::vector<std::string> env = {"WY_LOG_TARGET=" + c.URL()};
  auto first = startTray(h, d->Port(), {"-startup"}, env);
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->WaitForLine("LogID: ", seconds(30)).has_value()) << first->OutputText();
  const std::string id = logID(h);
  ASSERT_TRUE(c.WaitRequests(1, seconds(30)));  // the first batch, refused

  // Logged while the upload task retries the refused batch: the daemon goes
  // away. (Not a menu click: the window process it starts would outlive a
  // killed tray under Wine.) By the next retry the line is in the disk buffer.
  ASSERT_TRUE(d->WaitFor("command: Start WantRunning=true"));
  d->Close();
  ASSERT_TRUE(first->WaitForLine("runBackendClient: ", seconds(30)).has_value()) << first->OutputText();
  ASSERT_TRUE(c.WaitRequests(c.Requests() + 1, seconds(60)));
  first->Kill();
  ASSERT_TRUE(first->Wait(seconds(30)).has_value());
  const int refused = c.CountsFor(id).requests;
  EXPECT_EQ(c.CountsFor(id).records, 0);

  c.Heal();
  d = std::make_unique<Daemon>();
  auto second = startTray(h, d->Port(), {"-startup"}, env);
  ASSERT_TRUE(second);
  EXPECT_TRUE(c.WaitFor(id, "runBackendClient: ", seconds(60))) << second->OutputText();
  EXPECT_TRUE(c.WaitFor(id, "\"text\":\"Program starting: v", seconds(60))) << second->OutputText();
  stopTray(*second);

  // Each record carries its run's process number and sequence (1, 2, ...)
  // and its time, so two equal lines are one record sent twice.
  auto recs = c.Records(id);
  const std::set<std::string> distinct(recs.begin(), recs.end());
  EXPECT_EQ(recs.size(), distinct.size()) << "duplicates";

  // Every record of the killed run arrives: from its first (the batch that
  // was being refused at the kill) to its last line before the kill, with
  // no gap.
  int64_t killedRun = -1, markSeq = -1;
  std::map<int64_t, std::set<int64_t>> seqs;  // by process number
  for (const auto& r : recs) {
    auto j = nlohmann::json::parse(r);
    const int64_t proc = j["logtail"].value("proc_id", int64_t{0}),
                  seq = j["logtail"].value("proc_seq", int64_t{0});
    seqs[proc].insert(seq);
    if (j.value("text", "").find("runBackendClient: ") != std::string::npos && markSeq == -1) {
      killedRun = proc;
      markSeq = seq;
    }
  }
  ASSERT_NE(killedRun, -1);
  const std::set<int64_t>& killed = seqs[killedRun];
  const int64_t firstArrived = *killed.begin(), lastArrived = *killed.rbegin();
  EXPECT_EQ(firstArrived, 1) << "records of the refused batch lost";
  EXPECT_GE(lastArrived, markSeq);
  EXPECT_EQ(static_cast<int64_t>(killed.size()), lastArrived - firstArrived + 1) << "a gap in the killed run";
  std::cout << "killed run: records " << firstArrived << ".." << lastArrived << " arrived; " << recs.size()
            << " records in all, " << recs.size() - distinct.size() << " duplicates; " << refused
            << " refused requests\n";
}

#ifndef _WIN32
// A build that names no service and a run with no target: the tray's only
// connections are to loopback (the daemon) and local sockets (the session
// bus). strace sees every connect of the tray and its children.
TEST(TrayIntegrationTest, ADefaultBuildDialsNothingButLoopback) {
  if (!logtail::kDefaultLogHost.empty()) GTEST_SKIP() << "this build names a log service";
  if (!Stat("/usr/bin/strace")) GTEST_SKIP() << "no strace";
  Daemon d;
  Home h;
  const std::string trace = join(h.root, "connect.trace");
  ProcessOptions o;
  o.args = {"-f", "-qq", "-e", "trace=connect", "-o", trace, WY_GUI_PATH, "-startup"};
  o.env = h.env(d.Port(), {"WY_LOG_TARGET="});
  o.mergeStderr = true;
  auto p = ChildProcess::Start("/usr/bin/strace", o);
  ASSERT_TRUE(p.has_value()) << p.error().Message();
  auto& tray = *p;
  ASSERT_TRUE(tray->WaitForLine("no log service is configured", seconds(30)).has_value())
      << tray->OutputText();
  ASSERT_TRUE(d.WaitFor("command: Start ", 1, seconds(30))) << tray->OutputText();
  std::this_thread::sleep_for(seconds(3));  // time for anything else it might dial
  // The tray itself ends (strace then ends with it).
  auto pid = ReadFile(h.pidFile());
  ASSERT_TRUE(pid.has_value());
  ASSERT_EQ(::kill(std::stoi(*pid), SIGTERM), 0);
  ASSERT_TRUE(tray->Wait(seconds(30)).has_value()) << tray->OutputText();
  auto text = ReadFile(trace);
  ASSERT_TRUE(text.has_value());
  int loopback = 0;
  for (size_t pos = 0; pos < text->size();) {
    size_t eol = text->find('\n', pos);
    if (eol == std::string::npos) eol = text->size();
    const std::string line = text->substr(pos, eol - pos);
    pos = eol + 1;
    if (line.find("connect(") == std::string::npos || line.find("AF_UNIX") != std::string::npos) continue;
    const bool local = line.find("inet_addr(\"127.") != std::string::npos ||
                       line.find("inet_pton(AF_INET6, \"::1\"") != std::string::npos;
    EXPECT_TRUE(local) << line;
    loopback += local;
  }
  EXPECT_GT(loopback, 0) << "the daemon connection is seen: " << *text;
  std::cout << "connects: " << loopback << " to loopback, none elsewhere\n";
}
#endif

// Takes TCP connections on a loopback port and never answers on them.
class silentPort {
 public:
  silentPort() {
    auto l = net::ListenTCP("127.0.0.1", 0);
    EXPECT_TRUE(l.has_value());
    if (!l) return;
    l_ = std::move(*l);
    t_ = std::thread([this] {
      while (auto c = l_->Accept()) {
        std::lock_guard lock(mu_);
        held_.push_back(std::move(*c));
      }
    });
  }
  ~silentPort() {
    if (!l_) return;
    l_->Close();
    t_.join();
  }
  uint16_t Port() const { return l_ ? l_->Port() : 0; }

 private:
  std::unique_ptr<net::Listener> l_;
  std::thread t_;
  std::mutex mu_;
  std::vector<std::unique_ptr<net::Conn>> held_;
};

constexpr uint32_t kExitRow = 29;

// Whatever the network does, the exit item ends the tray at once: here the
// daemon's port is held by something that never answers, and the uploads
// hang in a TLS handshake with a log host that never answers, or (a name
// nothing resolves) in a tunnel request to that silent daemon port. The next
// start gets the instance lock.
TEST(TrayIntegrationTest, ExitIsQuickWhateverTheNetworkDoes) {
  silentPort daemonPort, logHost;
  ASSERT_NE(daemonPort.Port(), 0);
  struct {
    const char* what;
    std::string target;
  } cases[] = {
      {"TLS handshake with a silent log host", Sprintf("WY_LOG_TARGET=https://127.0.0.1:%d", logHost.Port())},
      {"tunnel through a silent daemon port", "WY_LOG_TARGET=https://logs.invalid:443"},
  };
  for (const auto& c : cases) {
    Home h;
    auto tray = startTray(h, daemonPort.Port(), {"-startup"}, {c.target});
    ASSERT_TRUE(tray);
    ASSERT_TRUE(tray->WaitForLine("LogID: ", seconds(30)).has_value()) << tray->OutputText();
    std::this_thread::sleep_for(seconds(2));  // the first upload is stuck by now
    std::chrono::steady_clock::time_point clicked;
    bool exited = false;
    for (int i = 0; i < 30 && !exited; i++) {
      if (testing::ClickTrayRow(tray->Pid(), kExitRow, h.env(0))) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // no menu yet
        continue;
      }
      clicked = std::chrono::steady_clock::now();
      exited = tray->Wait(seconds(10)).has_value();
    }
    ASSERT_TRUE(exited) << c.what << "\n" << tray->OutputText();
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - clicked);
    std::cout << c.what << ": the tray ended " << took.count() << " ms after the exit click\n";
    EXPECT_LT(took, seconds(5)) << c.what;

    // A second start right after is the instance: it takes the lock and runs.
    auto next = startTray(h, daemonPort.Port(), {"-startup"}, {c.target});
    ASSERT_TRUE(next);
    ASSERT_TRUE(next->WaitForLine("LogID: ", seconds(30)).has_value()) << next->OutputText();
    auto pid = ReadFile(h.pidFile());
    ASSERT_TRUE(pid.has_value());
    EXPECT_EQ(*pid, std::to_string(next->Pid()));
    EXPECT_FALSE(next->Exited()) << next->OutputText();
    next->Terminate();
    (void)next->Wait(seconds(30));
  }
}

// A log host that no name service but the bootstrap relays knows: the
// uploads find it through a relay (TLS, checked against the system's roots,
// which here are the test authority alone).
#ifndef _WIN32
TEST(TrayIntegrationTest, LogsReachAHostOnlyTheBootstrapRelaysKnow) {
  Daemon d;
  Home h;
  tools::logcatcher::Catcher c({});
  ASSERT_FALSE(c.Start());
  const std::string pki = net::tlsdial::testing::pkiDir();
  auto relayPort = net::ListenTCP("127.0.0.1", 0);  // holds a port free on 127.0.0.2 too
  ASSERT_TRUE(relayPort);
  net::dnsfallback::testing::relayStandIn relay(
      "127.0.0.2", (*relayPort)->Port(), {{"logs.invalid", {"127.0.0.1"}}},
      net::dnsfallback::testing::RelayMode::kTable, [pki](std::unique_ptr<net::Conn> conn) {
        return net::tlsdial::detail::ServerForTest(std::move(conn), pki + "/server.pem", pki + "/server.key");
      });
  ASSERT_NE(relay.Port(), 0);
  const std::string mapFile = join(h.root, "relays.json");
  ASSERT_FALSE(WriteFile(mapFile,
                         Sprintf(R"({"Regions": {"1": {"RegionID": 1, "RegionCode": "t", "RegionName": "Test",
      "Nodes": [{"Name": "1a", "RegionID": 1, "HostName": "logs.test", "IPv4": "127.0.0.2", "RLAYPort": %d}]}}})",
                                 relay.Port()),
                         0600));

  auto tray =
      startTray(h, d.Port(), {"-startup"},
                {Sprintf("WY_LOG_TARGET=http://logs.invalid:%d", c.Port()), "WY_BOOTSTRAP_DNS_MAP=" + mapFile,
                 "SSL_CERT_FILE=" + pki + "/ca.pem", "SSL_CERT_DIR=" + h.root});
  ASSERT_TRUE(tray);
  ASSERT_TRUE(tray->WaitForLine("LogID: ", seconds(30)).has_value()) << tray->OutputText();
  const std::string id = logID(h);
  EXPECT_TRUE(c.WaitFor(id, "\"text\":\"Program starting: v", seconds(60))) << tray->OutputText();
  EXPECT_TRUE(
      tray->WaitForLine("bootstrapDNS(\"logs.test\", \"127.0.0.2\") for \"logs.invalid\" = [127.0.0.1]",
                        seconds(30))
          .has_value())
      << tray->OutputText();
  EXPECT_EQ(relay.Queries().front(), "logs.invalid");
  stopTray(*tray);
}
#else
// A log host the machine cannot reach directly: the Windows program asks the
// daemon for a tunnel to it.
TEST(TrayIntegrationTest, LogsGoThroughTheDaemonWhenTheDirectDialFails) {
  tools::logcatcher::Catcher c({});
  ASSERT_FALSE(c.Start());
  tools::standin::Options o = Daemon::defaults();
  o.hosts = {{"logs.invalid", "127.0.0.1"}};
  Daemon d(o);
  Home h;
  auto tray =
      startTray(h, d.Port(), {"-startup"}, {Sprintf("WY_LOG_TARGET=http://logs.invalid:%d", c.Port())});
  ASSERT_TRUE(tray);
  ASSERT_TRUE(tray->WaitForLine("LogID: ", seconds(30)).has_value()) << tray->OutputText();
  const std::string id = logID(h);
  EXPECT_TRUE(c.WaitFor(id, "\"text\":\"Program starting: v", seconds(60))) << tray->OutputText();
  EXPECT_TRUE(d.WaitFor(Sprintf("CONNECT logs.invalid:%d 200", c.Port())));
  EXPECT_EQ(tray->OutputText().find("trying bootstrap"), std::string::npos) << tray->OutputText();
  stopTray(*tray);
}
#endif

}  // namespace
}  // namespace wy
