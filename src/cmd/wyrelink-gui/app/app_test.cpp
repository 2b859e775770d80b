#include "cmd/wyrelink-gui/app/app.h"
#include "cmd/wyrelink-gui/app/appsvc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <regex>
#include <thread>

#include "base/testing/log_capture.h"
#include "base/testing/runtime_dir.h"
#include "fifo/fifo.h"
#include "ipn/command.h"
#include "ipn/ipc_version.h"
#include "ipn/message.h"
#include "ipn/store/store.h"
#include "net/conn.h"

namespace wy::gui {
namespace {

// The harness's trays have made-up pids, which look dead to the clean-up of
// other test programs' trays: each program keeps its channels to itself.
[[maybe_unused]] const auto* const runtimeDir =
    ::testing::AddGlobalTestEnvironment(new testing::PrivateRuntimeDir);

using std::chrono::milliseconds;
using std::chrono::seconds;

// A tray controller that records what the application object tells it.
class FakeTray final : public TrayMenu {
 public:
  void Run(const Context& ctx, ReadyChan ready) override {
    ready.Close();
    ctx.Done().Wait();
  }
  Chan<TrayEvent> Events() override { return events; }
  void SocketConnected(bool c) override { record(c ? "connected" : "disconnected"); }
  void UpdateState(ipn::State s) override { record("state " + ipn::String(s)); }
  void SetPrefs(const std::optional<ipn::Prefs>& p) override {
    record(p ? Sprintf("prefs ShieldsUp=%t", p->ShieldsUp) : std::string("prefs none"));
  }
  void UpdateNetworkMap(std::shared_ptr<const types::netmap::NetworkMap> nm) override {
    record(nm && nm->PrivateKey.IsZero() ? "netmap" : "netmap with key");
  }
  void updateUI() override { record("updateUI"); }

  bool WaitFor(const std::string& call) {
    std::unique_lock l(mu);
    return cv.wait_for(l, seconds(20),
                       [&] { return std::find(calls.begin(), calls.end(), call) != calls.end(); });
  }
  std::vector<std::string> Calls() {
    std::lock_guard l(mu);
    return calls;
  }

  Chan<TrayEvent> events{10};

 private:
  void record(std::string c) {
    {
      std::lock_guard l(mu);
      calls.push_back(std::move(c));
    }
    cv.notify_all();
  }
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> calls;
};

// A store that counts its writes.
class CountingStore final : public ipn::StateStore {
 public:
  std::expected<std::string, Error> ReadState(const ipn::StateKey& id) override { return mem.ReadState(id); }
  Error WriteState(const ipn::StateKey& id, std::string_view bs) override {
    writes++;
    return mem.WriteState(id, bs);
  }
  std::string String() const override { return "CountingStore"; }
  ipn::store::Store mem;
  std::atomic<int> writes{0};
};

// The daemon's side of the message stream, on a free loopback port.
class FakeDaemon {
 public:
  FakeDaemon() : ln_(std::move(*net::ListenTCP("127.0.0.1", 0))) {}
  uint16_t Port() const { return ln_->Port(); }
  std::shared_ptr<net::Conn> Accept() { return std::shared_ptr<net::Conn>(std::move(*ln_->Accept())); }
  static ipn::Command ReadCommand(net::Conn& c) {
    auto msg = ipn::ReadMsg(c);
    EXPECT_TRUE(msg.has_value()) << msg.error().Message();
    if (!msg) return {};
    auto cmd = ipn::DecodeCommand(*msg);
    EXPECT_TRUE(cmd.has_value());
    return cmd ? *cmd : ipn::Command{};
  }
  static void Send(net::Conn& c, ipn::Notify n) {
    if (n.Version.empty()) n.Version = ipn::IPCVersion();
    ASSERT_FALSE(ipn::WriteMsg(c, ipn::EncodeNotify(n)));
  }

 private:
  std::unique_ptr<net::Listener> ln_;
};

// Tests that ask for the window see its launch fail with "launchGUI: ".
constexpr std::string_view kNoWindowProgram = "/nonexistent/wyrelink-gui-window";

// A control channel name of its own: test processes run side by side.
uint32_t nextPid() {
  static std::random_device rd;
  return 3000000 + rd() % 1000000;
}

// A notification area that runs the ready callback on the calling thread.
class FakeTrayHost final : public TrayHost {
 public:
  std::unique_ptr<TrayMenu> NewMenu(const std::optional<ipn::Prefs>&) override {
    auto t = std::make_unique<FakeTray>();
    tray = t.get();
    return t;
  }
  void Run(std::function<void()> onReady, std::function<void()>) override { onReady(); }
  void Quit() override { quits++; }

  std::atomic<FakeTray*> tray{nullptr};
  std::atomic<int> quits{0};
};

// A desktop that records what it is asked to do.
class FakeDesktop final : public AppDesktop {
 public:
  void ErrorBox(std::string_view title, std::string_view message) override {
    boxes.push_back({std::string(title), std::string(message)});
  }
  void OpenBrowser(std::string_view a) override { opened.push_back(std::string(a)); }
  Error SetAutostart(bool on) override {
    if (autostartFails) return Errorf("no registry");
    autostart = on;
    return {};
  }
  bool AutostartRegistered() override { return autostart.value_or(false); }
  void NotifySignals(Chan<int> ch) override {
    signals = ch;
    routed = true;
  }
  void Exit() override {}

  // Ends a running event loop as a termination signal would.
  void Signal() {
    // The loop routes its signal queue from its own thread.
    while (!routed.load()) std::this_thread::yield();
    signals.TrySend(15);
  }

  std::vector<std::pair<std::string, std::string>> boxes;  // title, message
  std::vector<std::string> opened;
  bool autostartFails = false;
  std::optional<bool> autostart;
  Chan<int> signals = Chan<int>::Nil();
  std::atomic<bool> routed{false};
};

// Dials the fake daemon; beforeFirstWrite runs on the connection task once
// the start command has its preferences, just before it is written.
class FakeDialer final : public DaemonDialer {
 public:
  explicit FakeDialer(uint16_t port) : port_(port) {}
  std::expected<std::unique_ptr<net::Conn>, Error> Dial() override {
    auto c = net::DialTCP("127.0.0.1", port_);
    if (!c || !beforeFirstWrite) return c;
    return std::make_unique<hookedConn>(std::move(*c), beforeFirstWrite);
  }
  std::function<void()> beforeFirstWrite;

 private:
  class hookedConn final : public net::ForwardingConn {
   public:
    hookedConn(std::unique_ptr<net::Conn> c, std::function<void()> hook)
        : ForwardingConn(std::move(c)), hook_(std::move(hook)) {}
    std::expected<size_t, Error> Write(std::string_view b) override {
      if (auto h = std::exchange(hook_, nullptr)) h();
      return c_->Write(b);
    }

   private:
    std::function<void()> hook_;
  };
  uint16_t port_;
};

// An application object wired to fakes; Start runs on a thread of its own.
struct Harness {
  explicit Harness(uint16_t port, std::vector<std::string> args = {"-startup"}, Clock& clock = SystemClock())
      : dialer(port) {
    AppOptions options;
    options.args = std::move(args);
    options.pid = nextPid();
    options.guiProgram = kNoWindowProgram;
    pid = options.pid;
    app = std::make_unique<App>(types::logger::StdLogf(), store, std::make_shared<NotificationBus>(),
                                AppServices{host, dialer, desktop, clock}, std::move(options));
    EXPECT_FALSE(app->loadPrefs());
  }
  void StartUI() {
    ui = std::jthread([this] { app->Start(); });
  }
  void StopUI() {
    if (!ui.joinable()) return;
    desktop.Signal();
    ui.join();
  }
  ~Harness() { StopUI(); }
  FakeTray* tray() { return host.tray.load(); }

  std::shared_ptr<CountingStore> store = std::make_shared<CountingStore>();
  FakeTrayHost host;
  FakeDesktop desktop;
  FakeDialer dialer;
  std::unique_ptr<App> app;
  uint32_t pid = 0;
  std::jthread ui;
};

TEST(AppTest, FirstStartSendsWantRunningAndStoresPrefsOnlyOnChange) {
  testing::LogCapture log;
  FakeDaemon d;
  Harness h(d.Port());
  h.StartUI();
  auto c = d.Accept();
  ipn::Command start = FakeDaemon::ReadCommand(*c);
  ASSERT_TRUE(start.Start && start.Start->Opts.Prefs);
  EXPECT_TRUE(start.Start->Opts.Prefs->WantRunning);
  EXPECT_EQ(h.store->writes.load(), 0);

  // The daemon echoes the same record: nothing is written.
  ipn::Notify n;
  n.Prefs = *h.app->Prefs();
  FakeDaemon::Send(*c, n);
  ASSERT_TRUE(h.tray()->WaitFor("prefs ShieldsUp=false"));
  EXPECT_EQ(h.store->writes.load(), 0);

  // An edit that changes nothing sends nothing: the next command is the real edit.
  ipn::MaskedPrefs same;
  same.Prefs.WantRunning = true;
  same.WantRunningSet = true;
  EXPECT_FALSE(h.app->EditPrefs(Background(), same).second);
  ipn::MaskedPrefs shields;
  shields.Prefs.ShieldsUp = true;
  shields.ShieldsUpSet = true;
  EXPECT_TRUE(h.app->EditPrefs(Background(), shields).second);
  EXPECT_EQ(h.store->writes.load(), 1);
  ipn::Command next = FakeDaemon::ReadCommand(*c);
  ASSERT_TRUE(next.SetPrefs);
  EXPECT_TRUE(next.SetPrefs->New.ShieldsUp);
  EXPECT_TRUE(h.tray()->WaitFor("prefs ShieldsUp=true"));
  h.StopUI();
  EXPECT_TRUE(log.WaitFor("Received signal 15"));
  EXPECT_TRUE(h.desktop.boxes.empty());
}

TEST(AppTest, PrefsCommandsFollowTheOrderOfTheEdits) {
  FakeDaemon d;
  Harness h(d.Port());
  h.StartUI();
  auto c = d.Accept();
  FakeDaemon::ReadCommand(*c);  // Start
  for (int i = 1; i <= 20; ++i) {
    ipn::MaskedPrefs mp;
    mp.Prefs.Hostname = Sprintf("h%d", i);
    mp.HostnameSet = true;
    h.app->EditPrefs(Background(), mp);
  }
  // Older records may be skipped once a newer one went out, but never sent after it.
  int last = 0;
  while (last < 20) {
    ipn::Command cmd = FakeDaemon::ReadCommand(*c);
    ASSERT_TRUE(cmd.SetPrefs);
    int i = std::stoi(cmd.SetPrefs->New.Hostname.substr(1));
    EXPECT_GT(i, last);
    last = i;
  }
}

// An edit that lands after the start command took its preferences, but
// before it went out, must reach the daemon after the start command.
TEST(AppTest, EditDuringStartGoesOutAfterIt) {
  FakeDaemon d;
  Harness h(d.Port());
  std::atomic<bool> once{false};
  h.dialer.beforeFirstWrite = [&] {
    if (once.exchange(true)) return;
    ipn::MaskedPrefs mp;
    mp.Prefs.ShieldsUp = true;
    mp.ShieldsUpSet = true;
    h.app->EditPrefs(Background(), mp);
    // The tray hears of an edit once its send has its place on the connection.
    EXPECT_TRUE(h.tray()->WaitFor("prefs ShieldsUp=true"));
  };
  h.StartUI();
  auto c = d.Accept();
  ipn::Command first = FakeDaemon::ReadCommand(*c);
  ipn::Command second = FakeDaemon::ReadCommand(*c);
  ASSERT_TRUE(first.Start && first.Start->Opts.Prefs);
  EXPECT_FALSE(first.Start->Opts.Prefs->ShieldsUp);
  ASSERT_TRUE(second.SetPrefs);
  EXPECT_TRUE(second.SetPrefs->New.ShieldsUp);
}

TEST(AppTest, LostConnectionIsLoggedAndRetriedAtOnce) {
  testing::LogCapture log;
  ManualClock clock;
  FakeDaemon d;
  Harness h(d.Port(), {"-startup"}, clock);
  h.StartUI();
  {
    auto c = d.Accept();
    FakeDaemon::ReadCommand(*c);
    clock.Advance(kMinHealthyConnection);
    c->Close();
  }
  auto again = d.Accept();
  EXPECT_TRUE(FakeDaemon::ReadCommand(*again).Start);
  ASSERT_TRUE(log.WaitFor("pump error: "));
  std::regex pumpLine("pump error: [^\n]*\\(wyrelink stopped running\\?\\)\n");
  EXPECT_TRUE(std::regex_search(log.text(), pumpLine)) << log.text();
  EXPECT_EQ(log.Count("backoff:"), 0) << log.text();
}

TEST(AppTest, BackoffOutcomeOfAnAttempt) {
  const Error refused = Errorf("connection refused");
  struct {
    const char* name;
    Error dialErr;
    std::optional<Duration> lasted;
    std::string want;  // the error text; empty: a success
  } cases[] = {
      {"dial failed", refused, std::nullopt, "connection refused"},
      {"dropped at once", {}, Duration::zero(), "connection lost after 0 msec"},
      {"dropped just short", {}, milliseconds(999), "connection lost after 999 msec"},
      {"lasted the bound", {}, kMinHealthyConnection, ""},
      {"lasted an hour", {}, std::chrono::hours(1), ""},
      // The loop never asks without a dial or a connection; treat it as fine.
      {"nothing happened", {}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    Error got = backoffOutcome(c.dialErr, c.lasted);
    EXPECT_EQ(got ? got.Message() : "", c.want) << c.name;
  }
}

// The loop against a daemon whose connections last as long as each row says:
// a short one is a failure and the next dial waits its row of the back-off
// table, a long one resets the count and is redialled at once.
TEST(AppTest, ShortConnectionsGrowThePausesALongOneResetsThem) {
  testing::LogCapture log;
  ManualClock clock;
  FakeDaemon d;
  FakeDialer dialer(d.Port());
  Chan<bool> connected(1);
  PrefsModel model(types::logger::StdLogf(), std::make_shared<ipn::store::Store>(),
                   std::make_shared<NotificationBus>());
  DaemonLink link(types::logger::StdLogf(), model, dialer, clock, Chan<ipn::Notify>(1), connected);
  auto [ctx, cancel] = WithCancel(Background());
  std::jthread loop([&, ctx = ctx] { link.runBackendClientBackoff(ctx); });
  struct {
    Duration lasted;
    int failures;  // in a row after this connection: 0 means redialled at once
  } rows[] = {
      {Duration::zero(), 1}, {milliseconds(500), 2},     {milliseconds(999), 3}, {seconds(1), 0},
      {milliseconds(10), 1}, {std::chrono::hours(1), 0}, {seconds(2), 0},        {Duration::zero(), 1},
  };
  std::regex pauseLine("runBackendClientBackoff: \\[v1\\] backoff: (\\d+) msec");
  int pausesSeen = 0;
  auto c = d.Accept();
  for (const auto& r : rows) {
    SCOPED_TRACE(Sprintf("connection of %v", r.lasted));
    ASSERT_TRUE(FakeDaemon::ReadCommand(*c).Start);
    (void)connected.TryRecv();  // this connection's report: the wait below is for the next one
    clock.Advance(r.lasted);
    c->Close();
    if (r.failures > 0) {
      ASSERT_TRUE(log.WaitFor("backoff: ", pausesSeen + 1));
      clock.WaitForTimers(1);
      std::string text = log.text();
      std::vector<int> pauses;
      for (auto it = std::sregex_iterator(text.begin(), text.end(), pauseLine); it != std::sregex_iterator();
           ++it) {
        pauses.push_back(std::stoi((*it)[1]));
      }
      ASSERT_EQ(pauses.size(), static_cast<size_t>(++pausesSeen));
      const int base = r.failures * r.failures * 10;
      EXPECT_GE(pauses.back(), base / 2);
      EXPECT_LT(pauses.back(), base * 3 / 2);
      clock.Advance(milliseconds(pauses.back() + 1));
    } else {
      // Without moving the clock: a pause would hold the next dial forever.
      auto [wait, stop] = WithTimeout(Background(), seconds(20));
      bool up = false;
      while (!up) {
        auto v = connected.Recv(wait);
        ASSERT_TRUE(v.has_value()) << "no redial without a pause";
        up = *v;
      }
      stop();
      EXPECT_EQ(log.Count("backoff: "), pausesSeen);
    }
    c = d.Accept();
  }
  cancel();
  c->Close();
}

TEST(AppTest, StoppedDaemonGivesGrowingPausesAndDisconnectedEachTime) {
  testing::LogCapture log;
  ManualClock clock;
  class refusing final : public DaemonDialer {
    std::expected<std::unique_ptr<net::Conn>, Error> Dial() override {
      return std::unexpected(Errorf("dial tcp 127.0.0.1:48913: connect: connection refused"));
    }
  } dialer;
  Chan<bool> connected(1);
  PrefsModel model(types::logger::StdLogf(), std::make_shared<ipn::store::Store>(),
                   std::make_shared<NotificationBus>());
  DaemonLink link(types::logger::StdLogf(), model, dialer, clock, Chan<ipn::Notify>(1), connected);
  auto [ctx, cancel] = WithCancel(Background());
  std::jthread loop([&, ctx = ctx] { link.runBackendClientBackoff(ctx); });
  const int lo[] = {5, 20, 45, 80, 125}, hi[] = {15, 60, 135, 240, 375};
  for (int k = 0; k < 5; ++k) {
    auto v = connected.Recv(Background());
    ASSERT_TRUE(v.has_value());
    EXPECT_FALSE(*v);
    ASSERT_TRUE(log.WaitFor("backoff: ", k + 1));
    clock.WaitForTimers(1);
    std::smatch m;
    std::string text = log.text();
    std::vector<int> pauses;
    std::regex re("runBackendClientBackoff: \\[v1\\] backoff: (\\d+) msec");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it) {
      pauses.push_back(std::stoi((*it)[1]));
    }
    ASSERT_EQ(pauses.size(), static_cast<size_t>(k + 1));
    EXPECT_GE(pauses[k], lo[k]);
    EXPECT_LT(pauses[k], hi[k]);
    clock.Advance(milliseconds(pauses[k] + 1));
  }
  EXPECT_TRUE(log.WaitFor("runBackendClient: dial tcp 127.0.0.1:48913: connect: connection refused"));
  cancel();
}

TEST(AppTest, VersionMismatchShowsTheBoxOpensTheHomePageAndQuits) {
  testing::LogCapture log;
  FakeDaemon d;
  Harness h(d.Port());
  h.StartUI();
  auto c = d.Accept();
  FakeDaemon::ReadCommand(*c);
  ipn::Notify n;
  n.Version = "0.0.1-other";
  FakeDaemon::Send(*c, n);
  h.ui.join();
  const auto& boxes = h.desktop.boxes;
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].first, "版本不匹配");
  EXPECT_EQ(boxes[0].second, Sprintf("当前程序不符合预期的版本号，请重新重新安装\n\nfrontend=%q backend=%q",
                                     ipn::IPCVersion(), "0.0.1-other"));
  EXPECT_EQ(h.desktop.opened, std::vector<std::string>{"https://wyrelink.com"});
  EXPECT_EQ(h.host.quits.load(), 1);
}

TEST(AppTest, NotificationUpdatesTheTrayDropsThePrivateKeyAndIsPublishedOnce) {
  FakeDaemon d;
  Harness h(d.Port());
  std::mutex mu;
  std::vector<AppEventNotify> seen;
  h.app->Subscribe(kNotificationTopic, [&](const AppEventNotify& e) {
    std::lock_guard l(mu);
    if (!e.SocketConnected) seen.push_back(e);
  });
  h.StartUI();
  auto c = d.Accept();
  FakeDaemon::ReadCommand(*c);
  ipn::Notify n;
  n.Prefs = *h.app->Prefs();
  n.Prefs->ShieldsUp = true;
  auto nm = std::make_shared<types::netmap::NetworkMap>();
  nm->PrivateKey = *types::key::NodePrivate::ParseText(Sprintf("privkey:%s", std::string(64, '1')));
  n.NetMap = nm;
  n.BrowseToURL = "http://127.0.0.1/login";  // nobody asked for a login
  FakeDaemon::Send(*c, n);
  ASSERT_TRUE(h.tray()->WaitFor("netmap"));
  EXPECT_TRUE(h.tray()->WaitFor("prefs ShieldsUp=true"));
  h.StopUI();
  std::lock_guard l(mu);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].Notify.Prefs && seen[0].Notify.Prefs->ShieldsUp);
  ASSERT_TRUE(seen[0].Notify.NetMap);
  EXPECT_TRUE(seen[0].Notify.NetMap->PrivateKey.IsZero());
  EXPECT_TRUE(h.app->NetMap()->PrivateKey.IsZero());
  EXPECT_TRUE(h.desktop.opened.empty());
  EXPECT_EQ(h.store->writes.load(), 1);
}

TEST(AppTest, TrayEventsLogoutWinsAndAutostartFailurePublishesNothing) {
  FakeDaemon d;
  Harness h(d.Port());
  std::atomic<int> autostartEvents{0};
  h.app->Subscribe(kNotificationTopic, [&](const AppEventNotify& e) {
    if (e.AutoStartup) autostartEvents++;
  });
  h.StartUI();
  auto c = d.Accept();
  FakeDaemon::ReadCommand(*c);

  TrayEvent both;
  both.LogoutSet = true;
  both.LoginDifferent = true;
  h.tray()->events.Send(both);
  ipn::Command cmd = FakeDaemon::ReadCommand(*c);
  EXPECT_TRUE(cmd.Logout);
  EXPECT_FALSE(cmd.StartLoginInteractive);
  EXPECT_FALSE(h.app->AuthWaiting());

  h.desktop.autostartFails = true;
  h.app->SetApplicationAutostartup(true);
  EXPECT_EQ(autostartEvents.load(), 0);
  h.desktop.autostartFails = false;
  h.app->SetApplicationAutostartup(true);
  EXPECT_EQ(autostartEvents.load(), 1);
  EXPECT_EQ(h.desktop.autostart, true);
  EXPECT_TRUE(h.tray()->WaitFor("updateUI"));

  TrayEvent exit;
  exit.ExitSet = true;
  h.tray()->events.Send(exit);
  h.ui.join();
  EXPECT_TRUE(h.desktop.boxes.empty());
}

// Both waiting when the loop looks: the menu hears of the connection first.
TEST(AppTest, ConnectionStateGoesBeforeTheConnectionsNotifications) {
  for (int i = 0; i < 10; i++) {
    Event release;
    // The connection attempt never ends during the test.
    class blocked final : public DaemonDialer {
     public:
      explicit blocked(Event e) : release(e) {}
      std::expected<std::unique_ptr<net::Conn>, Error> Dial() override {
        release.Wait();
        return std::unexpected(Errorf("stopped"));
      }
      Event release;
    } dialer(release);
    FakeTrayHost host;
    FakeDesktop desktop;
    AppOptions options;
    options.args = {"-startup"};
    options.pid = nextPid();
    options.guiProgram = kNoWindowProgram;
    ipn::Notify n;
    n.State = ipn::State::Running;
    ASSERT_TRUE(options.notifications.TrySend(n));
    ASSERT_TRUE(options.socketConnectedChan.TrySend(true));
    App app(types::logger::StdLogf(), std::make_shared<ipn::store::Store>(),
            std::make_shared<NotificationBus>(), AppServices{host, dialer, desktop}, std::move(options));
    std::jthread ui([&] { app.Start(); });
    while (!host.tray.load() || !host.tray.load()->WaitFor("state Running")) std::this_thread::yield();
    auto calls = host.tray.load()->Calls();
    auto at = [&](const std::string& c) { return std::find(calls.begin(), calls.end(), c) - calls.begin(); };
    EXPECT_LT(at("connected"), at("state Running"));
    desktop.Signal();
    ui.join();
    release.Set();
  }
}

TEST(AppTest, LogoutAndLoginBeforeAnyConnectionSendNothing) {
  Harness h(1);  // nothing listens there; runUI is not started
  h.app->Logout(Background(), false);
  h.app->Logout(Background(), true);
  h.app->StartLogin(Background());
  EXPECT_TRUE(h.app->AuthWaiting());
  EXPECT_FALSE(h.app->Prefs()->LoggedOut);
}

TEST(AppTest, ControlEventsForTheWindow) {
  testing::LogCapture log;
  Harness h(1);
  EXPECT_FALSE(h.app->showGUI(Background()));
  EXPECT_TRUE(log.WaitFor("send gui control event error: not watcher"));

  auto [ctx, cancel] = WithCancel(Background());
  cancel();
  auto [ev, err] = h.app->GUIControlEvent(ctx);
  EXPECT_EQ(err.Message(), "context canceled");

  // Once the window process waits, the offer is taken.
  std::atomic<bool> got{false};
  std::jthread watcher([&] {
    auto [ev2, e] = h.app->GUIControlEvent(Background());
    EXPECT_FALSE(e);
    EXPECT_EQ(ev2.Focus, true);
    EXPECT_FALSE(ev2.Invoked);
    got = true;
  });
  for (int i = 0; i < 20000 && !got.load(); ++i) {
    h.app->showGUI(Background());
    std::this_thread::sleep_for(milliseconds(1));
  }
  EXPECT_TRUE(got.load());
  watcher.join();
}

TEST(AppTest, ControlEventJSON) {
  GUIControlEvent ev;
  ev.Invoked = true;
  EXPECT_EQ(ev.ToJSON(), R"({"Focus":null,"Invoked":true})");
  auto back = GUIControlEvent::FromJSON(R"({"Focus":true,"Invoked":null})");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->Focus, true);
  EXPECT_FALSE(back->Invoked);
  EXPECT_FALSE(GUIControlEvent::FromJSON("nope").has_value());
  EXPECT_FALSE(GUIControlEvent::FromJSON(R"({"Invoked":"yes"})").has_value());
}

TEST(AppTest, SecondStartEventOpensTheWindowFocusOnlyIsIgnored) {
  testing::LogCapture log;
  FakeDaemon d;
  Harness h(d.Port());
  h.StartUI();
  std::string name = Sprintf("wyrelink-main-event-%d", h.pid);
  ASSERT_FALSE(fifo::fifoSendEvent(name, R"({"Focus":true,"Invoked":null})"));
  ASSERT_FALSE(fifo::fifoSendEvent(name, R"({"Invoked":"yes"})"));
  ASSERT_FALSE(fifo::fifoSendEvent(name, R"({"Focus":null,"Invoked":true})"));
  ASSERT_TRUE(log.WaitFor("launchGUI: "));
  h.StopUI();
  EXPECT_EQ(log.Count("launchGUI: "), 1) << log.text();
  // The wrong shape is logged; the Focus-only message is not.
  EXPECT_EQ(log.Count("fifoServer fifoGetEvent "), 1) << log.text();
  EXPECT_NE(log.text().find(R"(invalid control event "{\"Invoked\":\"yes\"}")"), std::string::npos)
      << log.text();
}

TEST(AppTest, StartWithoutStartupFlagOpensTheWindowOnce) {
  testing::LogCapture log;
  FakeDaemon d;
  Harness h(d.Port(), {});
  h.StartUI();
  ASSERT_TRUE(log.WaitFor("launchGUI: "));
  h.StopUI();
  EXPECT_EQ(log.Count("launchGUI: "), 1);
}

TEST(AppTest, SubscriberJoiningUnderTheLockSeesEveryLaterChangeOnce) {
  Harness h(1);
  std::atomic<bool> stop{false};
  std::jthread editor([&] {
    for (int i = 1; !stop.load(); ++i) {
      ipn::MaskedPrefs mp;
      mp.Prefs.Hostname = Sprintf("h%d", i);
      mp.HostnameSet = true;
      h.app->EditPrefs(Background(), mp);
    }
  });
  std::vector<int> got;
  std::mutex mu;
  int first = 0;
  h.app->RunAtLocked([&](const PrefsModel::Locked& locked) {
    ipn::Notify snap = h.app->GenerateNotifyLocked(locked);
    first = snap.Prefs->Hostname.empty() ? 0 : std::stoi(snap.Prefs->Hostname.substr(1));
    h.app->Subscribe(kNotificationTopic, [&](const AppEventNotify& e) {
      std::lock_guard l(mu);
      if (e.Notify.Prefs) got.push_back(std::stoi(e.Notify.Prefs->Hostname.substr(1)));
    });
  });
  // However slow the machine, a few edits land after the subscription.
  for (;;) {
    {
      std::lock_guard l(mu);
      if (got.size() >= 3) break;
    }
    std::this_thread::yield();
  }
  stop = true;
  editor.join();
  std::lock_guard l(mu);
  ASSERT_FALSE(got.empty());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], first + 1 + static_cast<int>(i));
}

}  // namespace
}  // namespace wy::gui

namespace wy::gui {
namespace {

TEST(AppsvcTest, StartTwiceQueuesOneSnapshotThenOnlyWhatPublishersSet) {
  Harness h(1);
  h.desktop.autostart = true;
  appsvc svc(*h.app);
  ASSERT_FALSE(svc.Start());
  ASSERT_FALSE(svc.Start());
  h.app->SetApplicationAutostartup(false);

  auto snap = svc.WatchNotifications(Background());
  ASSERT_TRUE(snap.has_value());
  EXPECT_FALSE(snap->Notify.Version.empty());
  EXPECT_TRUE(snap->Notify.Prefs.has_value());
  EXPECT_EQ(snap->SocketConnected, false);
  EXPECT_EQ(snap->AutoStartup, true);
  auto next = svc.WatchNotifications(Background());
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->AutoStartup, false);
  EXPECT_FALSE(next->SocketConnected.has_value());
  EXPECT_TRUE(next->Notify.Version.empty());
  EXPECT_FALSE(next->Notify.Prefs.has_value());

  svc.Clean();
  auto ended = svc.WatchNotifications(Background());
  ASSERT_FALSE(ended.has_value());
  EXPECT_EQ(ended.error().Message(), "context canceled");
}

// A window that stops fetching holds up the publisher at 500, until it ends.
TEST(AppsvcTest, FullQueueHoldsThePublisherUntilTheWindowEnds) {
  Harness h(1);
  appsvc svc(*h.app);
  ASSERT_FALSE(svc.Start());  // the snapshot is the first of the 500
  for (int i = 1; i < static_cast<int>(appsvc::kQueueSize); ++i) {
    ipn::MaskedPrefs mp;
    mp.Prefs.Hostname = Sprintf("h%d", i);
    mp.HostnameSet = true;
    h.app->EditPrefs(Background(), mp);
  }
  std::atomic<bool> published{false};
  std::jthread publisher([&] {
    ipn::MaskedPrefs mp;
    mp.Prefs.Hostname = "last";
    mp.HostnameSet = true;
    h.app->EditPrefs(Background(), mp);
    published = true;
  });
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_FALSE(published.load());
  svc.Clean();
  publisher.join();
  EXPECT_TRUE(published.load());
  EXPECT_EQ(h.app->Prefs()->Hostname, "last");
}

// The window's requests as the link delivers them: JSON text in and out.
TEST(AppsvcTest, MethodsOnTheLink) {
  FakeDaemon d;
  Harness h(d.Port());
  h.StartUI();
  auto c = d.Accept();
  FakeDaemon::ReadCommand(*c);  // Start
  auto svc = std::make_shared<appsvc>(*h.app);
  pie::Service methods = AppsvcMethods(svc);

  EXPECT_EQ(methods.at("Logout")(Background(), "false"), "{}");
  EXPECT_TRUE(FakeDaemon::ReadCommand(*c).Logout);
  EXPECT_EQ(methods.at("EditPrefs")(Background(), R"({"ShieldsUp":true,"ShieldsUpSet":true})"), "{}");
  ipn::Command edit = FakeDaemon::ReadCommand(*c);
  ASSERT_TRUE(edit.SetPrefs);
  EXPECT_TRUE(edit.SetPrefs->New.ShieldsUp);
  EXPECT_FALSE(methods.at("Logout")(Background(), R"("yes")").has_value());

  EXPECT_EQ(methods.at("Start")(Background(), "{}"), "{}");
  auto first = methods.at("WatchNotifications")(Background(), "{}");
  ASSERT_TRUE(first.has_value());
  EXPECT_TRUE(first->starts_with(R"({"Version":")")) << *first;
  // A poll ends with its call as well as with the service.
  auto [call, cancel] = WithCancel(Background());
  cancel();
  auto polled = methods.at("WatchGUIControlEvent")(call, "{}");
  ASSERT_FALSE(polled.has_value());
  EXPECT_EQ(polled.error().Message(), "context canceled");
  svc->Clean();
}

TEST(AppsvcTest, NotificationJSONIsOneFlatObject) {
  AppEventNotify ev;
  ev.Notify.Version = "1.2.3";
  ev.Notify.State = ipn::State::Running;
  ev.SocketConnected = true;
  std::string json = AppEventNotifyJSON(ev);
  EXPECT_EQ(json.rfind(R"({"Version":"1.2.3","ErrMessage":null,"LoginFinished":null,"State":6,)", 0), 0u)
      << json;
  EXPECT_TRUE(json.ends_with(R"("BackendLogID":null,"SocketConnected":true,"AutoStartup":null})")) << json;
}

// The window gets the login identity, never the node's private keys.
TEST(AppsvcTest, NotificationsForTheWindowCarryNoPrivateKeys) {
  types::key::Raw32 raw{};
  raw.fill(7);
  AppEventNotify ev;
  ev.Notify.Prefs.emplace();
  ev.Notify.Prefs->Persist.emplace();
  ipn::Persist& p = *ev.Notify.Prefs->Persist;
  p.LegacyFrontendPrivateMachineKey = types::key::MachinePrivate::FromRaw32(raw);
  p.PrivateNodeKey = types::key::NodePrivate::FromRaw32(raw);
  p.OldPrivateNodeKey = types::key::NodePrivate::FromRaw32(raw);
  p.LoginName = "user@example.com";
  std::string keyText;
  types::key::key_internal::AppendHex(keyText, "", raw);
  const std::string json = AppEventNotifyJSON(ev);
  EXPECT_EQ(json.find(keyText), std::string::npos) << json;
  EXPECT_NE(json.find("\"LoginName\":\"user@example.com\""), std::string::npos) << json;
  EXPECT_FALSE(ev.Notify.Prefs->Persist->PrivateNodeKey.IsZero()) << "the caller's copy is left alone";
}

}  // namespace
}  // namespace wy::gui
