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

// A tray controller that records what the application object tells it; hook
// runs on the caller's thread with each call's record.
class FakeTray final : public TrayMenu {
 public:
  explicit FakeTray(std::function<void(const std::string&)> hook = nullptr) : hook_(std::move(hook)) {}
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

  bool WaitFor(const std::string& call, int times = 1) {
    std::unique_lock l(mu);
    return cv.wait_for(l, seconds(20), [&] { return std::count(calls.begin(), calls.end(), call) >= times; });
  }
  std::vector<std::string> Calls() {
    std::lock_guard l(mu);
    return calls;
  }

  Chan<TrayEvent> events{10};

 private:
  void record(std::string c) {
    if (hook_) hook_(c);
    {
      std::lock_guard l(mu);
      calls.push_back(std::move(c));
    }
    cv.notify_all();
  }
  std::function<void(const std::string&)> hook_;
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
  std::unique_ptr<TrayMenu> NewMenu(const std::optional<ipn::Prefs>&, types::logger::Logf) override {
    auto t = std::make_unique<FakeTray>(hook);
    tray = t.get();
    return t;
  }
  void Run(std::function<void()> onReady, std::function<void()>) override { onReady(); }
  void Quit() override { quits++; }

  std::atomic<FakeTray*> tray{nullptr};
  std::atomic<int> quits{0};
  std::function<void(const std::string&)> hook;  // for the menu made next
};

// A desktop that records what it is asked to do.
class FakeDesktop final : public AppDesktop {
 public:
  void ErrorBox(std::string_view title, std::string_view message) override {
    boxes.push_back({std::string(title), std::string(message)});
  }
  void OpenBrowser(std::string_view a) override {
    std::lock_guard l(mu);
    opened.push_back(std::string(a));
  }
  Error SetAutostart(bool on) override {
    if (autostartFailsFor == on) return Errorf("no registry");
    autostart = on;
    return {};
  }
  bool AutostartEnabled() override { return autostart.value_or(false); }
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
  std::vector<std::string> Opened() {
    std::lock_guard l(mu);
    return opened;
  }

  std::vector<std::pair<std::string, std::string>> boxes;  // title, message
  std::mutex mu;
  std::vector<std::string> opened;
  std::optional<bool> autostartFailsFor;  // switching to this value fails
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

// An edit of one field.
template <class T>
ipn::MaskedPrefs edit(T ipn::Prefs::*field, bool ipn::MaskedPrefs::*set, T value) {
  ipn::MaskedPrefs mp;
  mp.Prefs.*field = std::move(value);
  mp.*set = true;
  return mp;
}

// A menu request with the fields set sets.
TrayEvent trayEvent(const std::function<void(TrayEvent&)>& set) {
  TrayEvent ev;
  set(ev);
  return ev;
}

// An application object wired to fakes; Start runs on a thread of its own.
struct Harness {
  explicit Harness(uint16_t port, std::vector<std::string> args = {"-startup"}, Clock& clock = SystemClock())
      : dialer(port) {
    AppOptions options;
    options.args = std::move(args);
    options.pid = nextPid();
    options.guiProgram = kNoWindowProgram;
    pid = options.pid;
    app = std::make_unique<App>(types::logger::StdLogf(), model,
                                AppServices{host, dialer, types::logger::StdLogf(), desktop, clock},
                                std::move(options));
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
  // Hands ev to the event loop as a menu click does.
  void Click(TrayEvent ev) {
    while (!tray()) std::this_thread::yield();
    ASSERT_FALSE(tray()->events.Send(Background(), std::move(ev)));
  }

  std::shared_ptr<CountingStore> store = std::make_shared<CountingStore>();
  std::shared_ptr<PrefsModel> model =
      std::make_shared<PrefsModel>(types::logger::StdLogf(), store, std::make_shared<NotificationBus>());
  FakeTrayHost host;
  FakeDesktop desktop;
  FakeDialer dialer;
  std::unique_ptr<App> app;
  uint32_t pid = 0;
  std::jthread ui;
};

// The parts the window link serves, without the application object: the
// preferences model, the daemon link (connected only when asked), the window
// link and the autostart switch.
struct Parts {
  explicit Parts(uint16_t port = 1, std::shared_ptr<PrefsModel> m = nullptr)
      : model(m ? std::move(m)
                : std::make_shared<PrefsModel>(types::logger::StdLogf(),
                                               std::make_shared<ipn::store::Store>(),
                                               std::make_shared<NotificationBus>())),
        dialer(port) {
    if (!m) {
      EXPECT_FALSE(model->Load());
    }
  }
  ~Parts() {
    cancel();
    if (loop.joinable()) loop.join();
  }
  // Runs the daemon connection loop until the parts go.
  void Connect() {
    auto [c, stop] = WithCancel(Background());
    ctx = c;
    cancel = stop;
    loop = std::jthread([this] { daemon.runBackendClientBackoff(ctx); });
  }
  // Waits until the edits' sends have shown a record whose ShieldsUp is on.
  bool WaitShown(bool shieldsUp) {
    std::unique_lock l(mu);
    return cv.wait_for(l, seconds(20),
                       [&] { return std::find(shown.begin(), shown.end(), shieldsUp) != shown.end(); });
  }

  std::shared_ptr<PrefsModel> model;
  FakeDesktop desktop;
  FakeDialer dialer;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<bool> shown;  // ShieldsUp of each record shown, in order
  std::atomic<int> refreshed{0};
  DaemonLink daemon{types::logger::StdLogf(),
                    *model,
                    dialer,
                    SystemClock(),
                    Chan<ipn::Notify>(1),
                    Chan<bool>(1),
                    [this](const PrefsModel::Locked&, const ipn::Prefs& p) {
                      {
                        std::lock_guard l(mu);
                        shown.push_back(p.ShieldsUp);
                      }
                      cv.notify_all();
                    }};
  WindowLink window{types::logger::StdLogf(), Chan<GUIControlEvent>(0), nextPid()};
  Autostart autostart{types::logger::StdLogf(), desktop, *model, [this] { refreshed++; }};
  Context ctx = Background();
  CancelFunc cancel = [] {};
  std::jthread loop;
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
  n.Prefs = *h.model->Prefs();
  FakeDaemon::Send(*c, n);
  ASSERT_TRUE(h.tray()->WaitFor("prefs ShieldsUp=false"));
  EXPECT_EQ(h.store->writes.load(), 0);

  // A menu edit that changes nothing sends nothing: the next command is the real edit.
  auto same = std::make_shared<ipn::MaskedPrefs>(
      edit(&ipn::Prefs::WantRunning, &ipn::MaskedPrefs::WantRunningSet, true));
  auto shields =
      std::make_shared<ipn::MaskedPrefs>(edit(&ipn::Prefs::ShieldsUp, &ipn::MaskedPrefs::ShieldsUpSet, true));
  h.Click(trayEvent([&](TrayEvent& e) { e.MaskedPrefs = same; }));
  h.Click(trayEvent([&](TrayEvent& e) { e.MaskedPrefs = shields; }));
  ipn::Command next = FakeDaemon::ReadCommand(*c);
  ASSERT_TRUE(next.SetPrefs);
  EXPECT_TRUE(next.SetPrefs->New.ShieldsUp);
  EXPECT_TRUE(h.tray()->WaitFor("prefs ShieldsUp=true"));
  EXPECT_EQ(h.store->writes.load(), 1);
  h.StopUI();
  EXPECT_TRUE(log.WaitFor("Received signal 15"));
  EXPECT_EQ(log.Count("onTrayEvent maskedPrefs: MaskedPrefs{ShieldsUp=true}"), 1) << log.text();
  EXPECT_TRUE(h.desktop.boxes.empty());
}

TEST(DaemonLinkTest, EditsChangeTheRecordOnlyWhenTheyDiffer) {
  Parts p;
  const auto shields = edit(&ipn::Prefs::ShieldsUp, &ipn::MaskedPrefs::ShieldsUpSet, true);
  struct {
    const char* name;
    ipn::MaskedPrefs edit;
    bool changed, shieldsUp;
  } cases[] = {
      {"what the first start holds", edit(&ipn::Prefs::WantRunning, &ipn::MaskedPrefs::WantRunningSet, true),
       false, false},
      {"shields up", shields, true, true},
      {"shields up again", shields, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [prefs, changed] = p.daemon.EditPrefs(c.edit);
    EXPECT_EQ(changed, c.changed);
    EXPECT_EQ(prefs.ShieldsUp, c.shieldsUp);
    EXPECT_EQ(p.model->Prefs()->ShieldsUp, c.shieldsUp);
  }
  EXPECT_TRUE(p.WaitShown(true));
}

TEST(DaemonLinkTest, PrefsCommandsFollowTheOrderOfTheEdits) {
  FakeDaemon d;
  Parts p(d.Port());
  p.Connect();
  auto c = d.Accept();
  FakeDaemon::ReadCommand(*c);  // Start
  for (int i = 1; i <= 20; ++i) {
    ipn::MaskedPrefs mp;
    mp.Prefs.Hostname = Sprintf("h%d", i);
    mp.HostnameSet = true;
    p.daemon.EditPrefs(mp);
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
TEST(DaemonLinkTest, EditDuringStartGoesOutAfterIt) {
  FakeDaemon d;
  Parts p(d.Port());
  std::atomic<bool> once{false};
  p.dialer.beforeFirstWrite = [&] {
    if (once.exchange(true)) return;
    ipn::MaskedPrefs mp;
    mp.Prefs.ShieldsUp = true;
    mp.ShieldsUpSet = true;
    p.daemon.EditPrefs(mp);
    // The menu hears of an edit once its send has its place on the connection.
    EXPECT_TRUE(p.WaitShown(true));
  };
  p.Connect();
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
  EXPECT_EQ(h.desktop.Opened(), std::vector<std::string>{"https://wyrelink.com"});
  EXPECT_EQ(h.host.quits.load(), 1);
}

TEST(AppTest, NotificationUpdatesTheTrayDropsThePrivateKeyAndIsPublishedOnce) {
  FakeDaemon d;
  Harness h(d.Port());
  std::mutex mu;
  std::vector<AppEventNotify> seen;
  h.model->Subscribe(kNotificationTopic, [&](const AppEventNotify& e) {
    std::lock_guard l(mu);
    if (!e.SocketConnected) seen.push_back(e);
  });
  h.StartUI();
  auto c = d.Accept();
  FakeDaemon::ReadCommand(*c);
  ipn::Notify n;
  n.Prefs = *h.model->Prefs();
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
  // The map is published encoded, once for every window, and kept so.
  EXPECT_FALSE(seen[0].Notify.NetMap);
  ASSERT_TRUE(seen[0].NetMapJSON);
  EXPECT_EQ(seen[0].NetMapJSON, h.model->NetMapJSON());
  EXPECT_EQ(seen[0].NetMapJSON->find("1111"), std::string::npos) << *seen[0].NetMapJSON;
  EXPECT_NE(AppEventNotifyJSON(seen[0]).find(R"("NetMap":{)"), std::string::npos);
  EXPECT_TRUE(h.desktop.Opened().empty());
  EXPECT_EQ(h.store->writes.load(), 1);
}

// A window link may start at any moment of a notification's handling: before
// its changes are applied, while the menu takes its preferences (under the
// application lock) or after. Whenever it starts, each change reaches it
// exactly once, in its snapshot or in a publication after it.
TEST(AppTest, AWindowLinkStartingDuringANotificationSeesEachChangeOnce) {
  struct {
    const char* at;     // the menu call during which the link starts
    bool underTheLock;  // the call runs with the application lock held
  } cases[] = {
      {"state Running", false},
      {"prefs ShieldsUp=true", true},
      {"netmap", false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.at);
    FakeDaemon d;
    Harness h(d.Port());
    // The service's other parts: only its snapshot's flags come from them.
    Parts others(1, h.model);
    appsvc svc(*h.model, others.daemon, others.window, others.autostart);
    std::jthread starter;
    h.host.hook = [&](const std::string& call) {
      if (call != tc.at) return;
      if (!tc.underTheLock) {
        EXPECT_FALSE(svc.Start());
        return;
      }
      // Waits for the lock, which the notification holds until it is published.
      starter = std::jthread([&] { EXPECT_FALSE(svc.Start()); });
    };
    h.StartUI();
    auto c = d.Accept();
    FakeDaemon::ReadCommand(*c);
    ipn::Notify n;
    n.State = ipn::State::Running;
    n.Prefs = *h.model->Prefs();
    n.Prefs->ShieldsUp = true;
    auto nm = std::make_shared<types::netmap::NetworkMap>();
    nm->Name = "changed.example";
    n.NetMap = nm;
    FakeDaemon::Send(*c, n);
    // The loop handles one notification after the other: once the next one
    // reaches the menu, the first one has been published.
    ipn::Notify next;
    next.State = ipn::State::Stopped;
    FakeDaemon::Send(*c, next);
    ASSERT_TRUE(h.tray()->WaitFor("state Stopped"));
    if (starter.joinable()) starter.join();
    // A last publication marks the end of what the link can receive.
    AppEventNotify end;
    end.AutoStartup = true;
    h.model->Publish(end);

    int prefsSeen = 0, mapSeen = 0;
    for (;;) {
      auto ev = svc.WatchNotifications(Background());
      ASSERT_TRUE(ev.has_value());
      if (ev->AutoStartup == true) break;
      if (ev->Notify.Prefs && ev->Notify.Prefs->ShieldsUp) prefsSeen++;
      if (ev->NetMapJSON && ev->NetMapJSON->find("changed.example") != std::string::npos) mapSeen++;
    }
    EXPECT_EQ(prefsSeen, 1);
    EXPECT_EQ(mapSeen, 1);
    h.StopUI();
  }
}

TEST(AppTest, TrayEventsLogoutWinsAndAutostartFailurePublishesNothing) {
  testing::LogCapture log;
  FakeDaemon d;
  Harness h(d.Port());
  std::mutex mu;
  std::vector<bool> autostartEvents;
  h.model->Subscribe(kNotificationTopic, [&](const AppEventNotify& e) {
    std::lock_guard l(mu);
    if (e.AutoStartup) autostartEvents.push_back(*e.AutoStartup);
  });
  h.StartUI();
  auto c = d.Accept();
  FakeDaemon::ReadCommand(*c);

  h.Click(trayEvent([](TrayEvent& e) { e.LogoutSet = e.LoginDifferent = true; }));
  ipn::Command cmd = FakeDaemon::ReadCommand(*c);
  EXPECT_TRUE(cmd.Logout);
  EXPECT_FALSE(cmd.StartLoginInteractive);
  // No login is waited for: the next login address is not opened.
  ipn::Notify n;
  n.State = ipn::State::NeedsLogin;
  n.BrowseToURL = "http://127.0.0.1/login";
  FakeDaemon::Send(*c, n);
  ASSERT_TRUE(h.tray()->WaitFor("state NeedsLogin"));
  EXPECT_TRUE(h.desktop.Opened().empty());

  // Switching on fails, switching off works: one publication, one refresh.
  h.desktop.autostartFailsFor = true;
  h.Click(trayEvent([](TrayEvent& e) { e.Autostartup = e.AutostartupSet = true; }));
  h.Click(trayEvent([](TrayEvent& e) { e.AutostartupSet = true; }));
  EXPECT_TRUE(h.tray()->WaitFor("updateUI"));
  EXPECT_EQ(h.desktop.autostart, false);
  EXPECT_TRUE(log.WaitFor("SetApplicationAutostartup true no registry"));

  h.Click(trayEvent([](TrayEvent& e) { e.ExitSet = true; }));
  h.ui.join();
  EXPECT_TRUE(h.desktop.boxes.empty());
  auto calls = h.tray()->Calls();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "updateUI"), 1);
  std::lock_guard l(mu);
  EXPECT_EQ(autostartEvents, std::vector<bool>{false});
}

TEST(AppTest, LoginOpensTheNextLoginAddressOnce) {
  FakeDaemon d;
  Harness h(d.Port());
  h.StartUI();
  auto c = d.Accept();
  FakeDaemon::ReadCommand(*c);
  h.Click(trayEvent([](TrayEvent& e) { e.Login = true; }));
  EXPECT_TRUE(FakeDaemon::ReadCommand(*c).StartLoginInteractive);
  for (int i = 1; i <= 2; i++) {
    ipn::Notify n;
    n.State = ipn::State::NeedsLogin;
    n.BrowseToURL = Sprintf("http://127.0.0.1/login/%d", i);
    FakeDaemon::Send(*c, n);
    ASSERT_TRUE(h.tray()->WaitFor("state NeedsLogin", i));
  }
  EXPECT_EQ(h.desktop.Opened(), std::vector<std::string>{"http://127.0.0.1/login/1"});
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
    App app(types::logger::StdLogf(),
            std::make_shared<PrefsModel>(types::logger::StdLogf(), std::make_shared<ipn::store::Store>(),
                                         std::make_shared<NotificationBus>()),
            AppServices{host, dialer, types::logger::StdLogf(), desktop}, std::move(options));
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

TEST(DaemonLinkTest, LogoutAndLoginBeforeAnyConnectionSendNothing) {
  Parts p;  // nothing listens there; the connection loop is not started
  p.daemon.Logout(false);
  EXPECT_FALSE(p.daemon.TakeAuthWaiting());
  p.daemon.Logout(true);
  EXPECT_TRUE(p.daemon.TakeAuthWaiting());
  EXPECT_FALSE(p.daemon.TakeAuthWaiting()) << "read once";
  p.daemon.StartLogin();
  EXPECT_TRUE(p.daemon.TakeAuthWaiting());
  EXPECT_FALSE(p.model->Prefs()->LoggedOut);
}

TEST(WindowLinkTest, ControlEventsForTheWindow) {
  testing::LogCapture log;
  Parts p;
  EXPECT_FALSE(p.window.showGUI(Background()));
  EXPECT_TRUE(log.WaitFor("send gui control event error: not watcher"));

  auto [ctx, cancel] = WithCancel(Background());
  cancel();
  auto [ev, err] = p.window.GUIControlEvent(ctx);
  EXPECT_EQ(err.Message(), "context canceled");

  // Once the window process waits, the offer is taken.
  std::atomic<bool> got{false};
  std::jthread watcher([&] {
    auto [ev2, e] = p.window.GUIControlEvent(Background());
    EXPECT_FALSE(e);
    EXPECT_EQ(ev2.Focus, true);
    EXPECT_FALSE(ev2.Invoked);
    got = true;
  });
  for (int i = 0; i < 20000 && !got.load(); ++i) {
    p.window.showGUI(Background());
    std::this_thread::sleep_for(milliseconds(1));
  }
  EXPECT_TRUE(got.load());
  watcher.join();
}

TEST(WindowLinkTest, ControlEventJSON) {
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
  EXPECT_EQ(log.Count("fifoServer fifoGetEvent " + name + " "), 1) << log.text();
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

TEST(PrefsModelTest, SubscriberJoiningUnderTheLockSeesEveryLaterChangeOnce) {
  Parts p;
  std::atomic<bool> stop{false};
  std::jthread editor([&] {
    for (int i = 1; !stop.load(); ++i) {
      ipn::MaskedPrefs mp;
      mp.Prefs.Hostname = Sprintf("h%d", i);
      mp.HostnameSet = true;
      p.daemon.EditPrefs(mp);
    }
  });
  std::vector<int> got;
  std::mutex mu;
  int first = 0;
  p.model->RunAtLocked([&](const PrefsModel::Locked& locked) {
    ipn::Notify snap = p.model->GenerateNotifyLocked(locked).Notify;
    first = snap.Prefs->Hostname.empty() ? 0 : std::stoi(snap.Prefs->Hostname.substr(1));
    p.model->Subscribe(kNotificationTopic, [&](const AppEventNotify& e) {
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
  Parts p;
  p.desktop.autostart = true;
  appsvc svc(*p.model, p.daemon, p.window, p.autostart);
  ASSERT_FALSE(svc.Start());
  ASSERT_FALSE(svc.Start());
  svc.UpdateAutostartup(false);
  EXPECT_EQ(p.desktop.autostart, false);
  EXPECT_EQ(p.refreshed.load(), 1);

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

// A failed switch is logged, publishes nothing and refreshes nothing.
TEST(AppsvcTest, AFailedAutostartSwitchPublishesNothing) {
  testing::LogCapture log;
  Parts p;
  p.desktop.autostartFailsFor = true;
  appsvc svc(*p.model, p.daemon, p.window, p.autostart);
  ASSERT_FALSE(svc.Start());
  svc.UpdateAutostartup(true);
  svc.UpdateAutostartup(false);
  EXPECT_EQ(log.Count("SetApplicationAutostartup true no registry"), 1) << log.text();
  EXPECT_EQ(p.refreshed.load(), 1);
  ASSERT_TRUE(svc.WatchNotifications(Background()).has_value());  // the snapshot
  auto next = svc.WatchNotifications(Background());
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->AutoStartup, false);
  svc.Clean();
}

// A window that stops fetching holds up the publisher at 500, until it ends.
TEST(AppsvcTest, FullQueueHoldsThePublisherUntilTheWindowEnds) {
  Parts p;
  appsvc svc(*p.model, p.daemon, p.window, p.autostart);
  ASSERT_FALSE(svc.Start());  // the snapshot is the first of the 500
  for (int i = 1; i < static_cast<int>(appsvc::kQueueSize); ++i) {
    ipn::MaskedPrefs mp;
    mp.Prefs.Hostname = Sprintf("h%d", i);
    mp.HostnameSet = true;
    p.daemon.EditPrefs(mp);
  }
  std::atomic<bool> published{false};
  std::jthread publisher([&] {
    ipn::MaskedPrefs mp;
    mp.Prefs.Hostname = "last";
    mp.HostnameSet = true;
    p.daemon.EditPrefs(mp);
    published = true;
  });
  std::this_thread::sleep_for(milliseconds(50));
  EXPECT_FALSE(published.load());
  svc.Clean();
  publisher.join();
  EXPECT_TRUE(published.load());
  EXPECT_EQ(p.model->Prefs()->Hostname, "last");
}

// The window's requests as the link delivers them: JSON text in and out.
TEST(AppsvcTest, MethodsOnTheLink) {
  FakeDaemon d;
  Parts p(d.Port());
  p.Connect();
  auto c = d.Accept();
  FakeDaemon::ReadCommand(*c);  // Start
  auto svc = std::make_shared<appsvc>(*p.model, p.daemon, p.window, p.autostart);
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
