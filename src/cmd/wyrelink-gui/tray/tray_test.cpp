#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "base/stdlog.h"
#include "base/strings.h"
#include "base/task.h"
#include "base/testing/log_capture.h"
#include "cmd/wyrelink-gui/icons/icons.h"
#include "cmd/wyrelink-gui/lang/lang.h"
#include "cmd/wyrelink-gui/tray/tray_service.h"
#include "ipn/settings.h"
#include "systray/fake_native.h"
#include "systray/md5.h"
#include "util/desktop/desktop.h"
#include "version/version.h"

namespace wy::gui {
namespace {

using lang::Text;
using systray::Handle;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using namespace std::chrono_literals;
namespace desktop = util::desktop;

const std::string kVersionItem = "版本 " + version::Short();
const std::string kServiceConnecting = "正在连接服务...，或检查Windows Wyrelink服务是否在运行";

// The fake platform, remembering which icon file each handle came from so a
// test can tell the icons apart.
class IconNative : public systray::FakeNative {
 public:
  std::expected<Handle, Error> LoadIconFromFile(const std::string& path) override {
    auto h = FakeNative::LoadIconFromFile(path);
    std::lock_guard lock(pathsMu);
    iconPath[*h] = path;
    return h;
  }
  std::expected<Handle, Error> LoadIconFromBytes(std::span<const uint8_t> bytes) override {
    auto h = FakeNative::LoadIconFromBytes(bytes);
    std::lock_guard lock(pathsMu);
    iconPath[*h] = systray::MD5Hex(bytes);
    return h;
  }
  std::expected<Handle, Error> ItemPicture(Handle icon) override {
    auto b = FakeNative::ItemPicture(icon);
    std::lock_guard lock(pathsMu);
    bitmapIcon[*b] = icon;
    return b;
  }
  // The name of the icon behind a notification icon or item picture handle.
  std::string Name(Handle icon) {
    static const std::map<std::string, std::string> names = {
        {systray::MD5Hex(icons::iconNoDaemon), "noDaemon"},
        {systray::MD5Hex(icons::iconIdle), "idle"},
        {systray::MD5Hex(icons::iconFrameA), "frameA"},
        {systray::MD5Hex(icons::iconFrameB), "frameB"},
        {systray::MD5Hex(icons::iconConnected), "connected"},
        {systray::MD5Hex(icons::iconExitNode), "exitNode"},
        {systray::MD5Hex(icons::iconPeerOnline), "peerOnline"},
        {systray::MD5Hex(icons::iconPeerOffline), "peerOffline"},
        {systray::MD5Hex(icons::iconSharedOnline), "sharedOnline"},
        {systray::MD5Hex(icons::iconSharedOffline), "sharedOffline"},
    };
    std::lock_guard lock(pathsMu);
    if (auto b = bitmapIcon.find(icon); b != bitmapIcon.end()) icon = b->second;
    auto p = iconPath.find(icon);
    if (p == iconPath.end()) return "none";
    auto n = names.find(p->second.substr(p->second.size() - 32));
    return n == names.end() ? "unknown" : n->second;
  }

  std::mutex pathsMu;
  std::map<Handle, std::string> iconPath;
  std::map<Handle, Handle> bitmapIcon;
};

template <class T>
bool parked(const Chan<T>& ch) {
  std::lock_guard lock(detail::Mu());
  return !ch.state()->recvq.Empty();
}

// Spins (no sleeping) until pred holds; fails the test after a long while.
template <class Pred>
void eventually(Pred pred) {
  auto deadline = std::chrono::steady_clock::now() + 20s;
  while (!pred()) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "condition never held";
    std::this_thread::yield();
  }
}

ipn::Prefs with(void (*set)(ipn::Prefs&)) {
  ipn::Prefs p;
  set(p);
  return p;
}

knotcfg::Node peer(std::string name, std::vector<std::string> addrs, bool online, bool exit = false,
                   int64_t sharer = 0) {
  knotcfg::Node n;
  n.StableID = "stable-" + name;
  n.ComputedName = std::move(name);
  n.Addresses = std::move(addrs);
  if (exit) n.AllowedIPs = std::vector<std::string>{"0.0.0.0/0", "::/0"};
  n.Online = online;
  n.Sharer = knotcfg::UserID{sharer};
  return n;
}

std::shared_ptr<const types::netmap::NetworkMap> netmap(std::vector<knotcfg::Node> peers,
                                                        std::optional<knotcfg::Node> self = std::nullopt,
                                                        std::vector<std::string> addrs = {}) {
  auto nm = std::make_shared<types::netmap::NetworkMap>();
  nm->Peers = std::move(peers);
  nm->SelfNode = std::move(self);
  nm->Addresses = std::move(addrs);
  return nm;
}

// What the controller did on the desktop, and what the desktop answers.
struct DesktopLog {
  std::mutex mu;
  bool clipboardFails = false;
  std::string clipboard;
  std::vector<std::string> notes;
  std::vector<std::string> opened;
  std::atomic<bool> autostart{false};
  desktop::Answer answer = desktop::Answer::kNo;
  std::vector<std::string> boxes;  // titles of the questions asked
};

class FakeDesktop final : public TrayDesktop {
 public:
  explicit FakeDesktop(DesktopLog& log) : log_(log) {}
  Error SetClipboard(std::string_view text) override {
    std::lock_guard lock(log_.mu);
    if (log_.clipboardFails) return Error::New("OpenClipboard: Access is denied.");
    log_.clipboard = text;
    return {};
  }
  void Notify(std::string_view title, std::string_view message) override {
    std::lock_guard lock(log_.mu);
    log_.notes.push_back(std::string(title) + "|" + std::string(message));
  }
  void OpenBrowser(std::string_view address) override {
    std::lock_guard lock(log_.mu);
    log_.opened.emplace_back(address);
  }
  bool AutostartEnabled() override { return log_.autostart; }
  bool AskYesNo(std::string_view title, std::string_view) override {
    std::lock_guard lock(log_.mu);
    log_.boxes.emplace_back(title);
    return log_.answer == desktop::Answer::kYes;
  }

 private:
  DesktopLog& log_;
};

// The identifiers of the fixed items, found in the menu by the title each
// was made with.
struct Items {
  uint32_t mOpenGUIMenu, mWyrelinkSocketConnectingMenu, mLoginMenu, mConnectMenu, mDisconnectMenu,
      mLoggedUserMenu, mLoginDifferent, mLogoutMenu, mThisDevice, mNetworkDevicesMenu, mExitNodeMenu,
      mPreferences, mAdminConsole, mVersionMenu, mRunExitNodeMenu, mAllowLocalNetworkAccessMenu,
      mNoneExitNodeMenu, shieldsUpMenu, corpDNSMenu, acceptRoutesMenu, startupMenu, unattendedMenu, mExit;
};

class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto n = std::make_unique<IconNative>();
    fake = n.get();
    tray = std::make_unique<systray::Tray>(std::move(n));
    tray->Register(nullptr, nullptr);
    log = std::make_unique<wy::testing::LogCapture>();
    stdlog::SetFlags(0);
  }

  void TearDown() override {
    if (cancel) cancel();
    runner = {};
    svc.reset();
    tray.reset();
    log.reset();
    stdlog::SetFlags(stdlog::LstdFlags);
  }

  // Builds the menu and waits until the click loop waits for clicks.
  void start(std::optional<ipn::Prefs> prefs = ipn::Prefs{}) {
    svc = std::make_unique<trayService>(
        *tray, prefs, TrayDeps{std::make_unique<FakeDesktop>(desk), types::logger::StdLogf(), &clock});
    auto [ctx, c] = WithCancel(Background());
    cancel = c;
    ReadyChan ready;
    runner = std::jthread([this, ctx, ready] { svc->Run(ctx, ready); });
    EXPECT_FALSE(ready.Recv().has_value());  // closed
    idle();
    findItems();
  }

  void findItems() {
    auto top = [&](std::string_view title) { return fake->IdOf(0, title); };
    items.mOpenGUIMenu = top(Text("Open GUI"));
    items.mWyrelinkSocketConnectingMenu = top(Text("Wyrelink service connecting"));
    items.mLoginMenu = top(Text("Log in..."));
    items.mConnectMenu = top(Text("Connect"));
    items.mDisconnectMenu = top(Text("Disconnect"));
    items.mLoggedUserMenu = top("Logged User");
    items.mThisDevice = top(Text("This device"));
    items.mNetworkDevicesMenu = top(Text("Network Devices"));
    items.mExitNodeMenu = top(Text("Exit Node"));
    items.mPreferences = top(Text("Preferences"));
    items.mAdminConsole = top(Text("Admin Console..."));
    items.mVersionMenu = top(kVersionItem);
    items.mExit = top(Text("Exit"));
    auto in = [&](uint32_t parent, std::string_view key) { return fake->IdOf(parent, Text(key)); };
    items.mLoginDifferent = in(items.mLoggedUserMenu, "Log in to a different account");
    items.mLogoutMenu = in(items.mLoggedUserMenu, "Log out");
    items.mRunExitNodeMenu = in(items.mExitNodeMenu, "Run exit node");
    items.mAllowLocalNetworkAccessMenu = in(items.mExitNodeMenu, "Allow local network access");
    items.mNoneExitNodeMenu = in(items.mExitNodeMenu, "None");
    items.shieldsUpMenu = in(items.mPreferences, "Allow incoming connections");
    items.corpDNSMenu = in(items.mPreferences, "Use Wyrelink DNS Setting");
    items.acceptRoutesMenu = in(items.mPreferences, "Use Wyrelink subnets");
    items.startupMenu = in(items.mPreferences, "Start on login");
    items.unattendedMenu = in(items.mPreferences, "Run unattended");
    const uint32_t* all = &items.mOpenGUIMenu;
    for (size_t i = 0; i < sizeof items / sizeof *all; i++) ASSERT_NE(all[i], 0u) << "item " << i;
  }

  void idle() {
    eventually([this] { return parked(tray->IconClickedCh()); });
  }

  // One click routed by the platform, handled by the time this returns.
  void click(uint32_t item) {
    idle();
    fake->Click(item);
    idle();
    svc->WaitTasks();
  }
  // A click on an item made from the network map, whose handler runs on the
  // tray's worker; handled by the time this returns.
  void clickTask(uint32_t item) {
    fake->Click(item);
    svc->WaitTasks();
  }

  std::vector<TrayEvent> drain() {
    std::vector<TrayEvent> out;
    while (auto ev = svc->Events().TryRecv()) out.push_back(std::move(*ev));
    return out;
  }

  std::vector<std::string> titles(uint32_t menu) {
    std::vector<std::string> out;
    for (auto& e : fake->menu.Children(menu)) out.push_back(e.separator ? "-" : e.look.title);
    return out;
  }
  std::vector<std::string> root() { return titles(0); }
  std::vector<std::string> sub(uint32_t item) { return titles(item); }
  // The item shown in the menu of parent with this title, or 0.
  uint32_t child(uint32_t parent, std::string_view title) {
    for (auto& e : fake->menu.Children(parent)) {
      if (e.look.title == title) return e.id;
    }
    return 0;
  }
  uint32_t device(std::string_view name) { return child(items.mNetworkDevicesMenu, name); }

  // Reachable from the root menu, and how it shows there.
  bool visible(uint32_t item) { return fake->menu.Find(item).has_value(); }
  bool disabled(uint32_t item) {
    auto e = fake->menu.Find(item);
    return e && !e->look.enabled;
  }
  bool checked(uint32_t item) {
    auto e = fake->menu.Find(item);
    return e && e->look.checked;
  }
  std::string title(uint32_t item) {
    auto e = fake->menu.Find(item);
    return e ? e->look.title : "<hidden>";
  }
  std::string icon() {
    std::lock_guard lock(fake->mu);
    return fake->Name(fake->notifyIcon);
  }
  std::string itemIcon(uint32_t item) {
    auto e = fake->menu.Find(item);
    return e ? fake->Name(e->look.picture) : "<hidden>";
  }
  // One animation step: a tick, drawn by the time this returns. The
  // animation's ticker is the only timer on the clock here; stopped, it
  // schedules nothing and the step draws nothing.
  void tick() {
    const bool running = clock.Timers() > 0;
    const int drawn = fake->notifyIconSets;
    clock.Advance(500ms);
    if (running) eventually([&] { return fake->notifyIconSets > drawn; });
  }

  void toState(ipn::State s) {
    svc->UpdateState(s);
    svc->WaitTasks();
  }

  IconNative* fake = nullptr;
  std::unique_ptr<systray::Tray> tray;
  std::unique_ptr<wy::testing::LogCapture> log;
  ManualClock clock;
  DesktopLog desk;
  std::unique_ptr<trayService> svc;
  Items items{};
  CancelFunc cancel;
  std::jthread runner;
};

// ---- layout and clicks ----

TEST_F(TrayTest, MenuRightAfterReadiness) {
  start();
  EXPECT_THAT(root(), ElementsAre("打开主界面", kServiceConnecting, "-", "-", "-", "-", "网络出口节点",
                                  "选项设置", "网络管理中心", kVersionItem, "-", "退出"));
  EXPECT_TRUE(disabled(items.mWyrelinkSocketConnectingMenu));
  EXPECT_FALSE(disabled(items.mVersionMenu));
  EXPECT_THAT(sub(items.mExitNodeMenu),
              ElementsAre("允许本机作为网络出口", "允许访问本地局域网网络", "——选择出口节点——", "无"));
  EXPECT_TRUE(checked(items.mNoneExitNodeMenu));
  EXPECT_THAT(sub(items.mPreferences),
              ElementsAre("允许连接进入", "使用织岚网络DNS设置", "使用织岚子网络子网路由", "系统登录自动运行",
                          "无人值守模式"));
  EXPECT_TRUE(checked(items.shieldsUpMenu));  // zero preferences: shields down
  EXPECT_FALSE(checked(items.startupMenu));
  EXPECT_EQ(icon(), "noDaemon");
  std::lock_guard lock(fake->mu);
  EXPECT_EQ(fake->tip, Utf8ToUtf16("织岚网络 " + version::Short()));
}

TEST_F(TrayTest, PreferencesDecideTheLoginRows) {
  ipn::Prefs loggedIn;
  loggedIn.Persist.emplace().LoginName = "alice";
  start(loggedIn);
  EXPECT_TRUE(visible(items.mLoggedUserMenu));
  EXPECT_EQ(title(items.mLoggedUserMenu), "alice");
  EXPECT_THAT(sub(items.mLoggedUserMenu), ElementsAre("登录其他帐户", "退出登录"));
  EXPECT_FALSE(visible(items.mLoginMenu));

  svc->SetPrefs(with([](ipn::Prefs& p) { p.LoggedOut = true; }));
  EXPECT_TRUE(visible(items.mLoginMenu));
  EXPECT_EQ(root()[2], "登录织岚网络");
}

TEST_F(TrayTest, OpenGUIIsThrottled) {
  start();
  click(items.mOpenGUIMenu);
  clock.Advance(100ms);
  click(items.mOpenGUIMenu);
  clock.Advance(500ms);  // 600 ms after the first
  click(items.mOpenGUIMenu);
  auto events = drain();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(events[0].OpenGUI);
  EXPECT_TRUE(events[1].OpenGUI);
  EXPECT_EQ(log->Count("mOpenGUIMenu clicked"), 3);
  EXPECT_EQ(log->Count("openGUI throttle limited"), 1);
}

TEST_F(TrayTest, LeftIconClickOpensTheWindowNotTheMenu) {
  start();
  EXPECT_TRUE(fake->ClickIcon(true));
  idle();
  EXPECT_EQ(fake->menusShown, 0);
  auto events = drain();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].OpenGUI);
}

TEST_F(TrayTest, ItemsThatOnlySendARequest) {
  // Each item is clicked in a state that shows it: a click on a hidden item
  // does nothing.
  struct Case {
    uint32_t Items::*item;
    std::string log;
    bool TrayEvent::*field;
    ipn::State state;
  };
  const Case cases[] = {
      {&Items::mLoginDifferent, "mLoginDifferent clicked", &TrayEvent::LoginDifferent, ipn::State::Stopped},
      {&Items::mLogoutMenu, "mLogoutMenu clicked", &TrayEvent::LogoutSet, ipn::State::Stopped},
      {&Items::mExit, "mExit clicked", &TrayEvent::ExitSet, ipn::State::Stopped},
      {&Items::mLoginMenu, "mLoginMenu clicked", &TrayEvent::Login, ipn::State::NeedsLogin},
  };
  ipn::Prefs loggedIn;
  loggedIn.Persist.emplace().LoginName = "alice";
  start(loggedIn);
  svc->SocketConnected(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log);
    toState(c.state);
    click(items.*c.item);
    auto events = drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].*c.field);
    EXPECT_FALSE(events[0].MaskedPrefs);
    EXPECT_EQ(log->Count(c.log), 1);
  }
  auto login = fake->menu.Get(items.mLoginMenu);
  ASSERT_TRUE(login);
  EXPECT_TRUE(login->look.enabled);  // enabled again after the request
}

TEST_F(TrayTest, ConnectShowsConnectingAndAsksToRun) {
  start();
  toState(ipn::State::Stopped);
  click(items.mConnectMenu);
  EXPECT_EQ(title(items.mConnectMenu), "正在连接...");
  EXPECT_TRUE(disabled(items.mConnectMenu));
  auto events = drain();
  ASSERT_EQ(events.size(), 1u);
  ASSERT_TRUE(events[0].MaskedPrefs);
  EXPECT_EQ(events[0].MaskedPrefs->Pretty(), "MaskedPrefs{WantRunning=true}");

  toState(ipn::State::Running);
  click(items.mDisconnectMenu);
  events = drain();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].MaskedPrefs->Pretty(), "MaskedPrefs{WantRunning=false}");
}

TEST_F(TrayTest, NoneWhileCheckedSendsNothing) {
  start();
  ASSERT_TRUE(checked(items.mNoneExitNodeMenu));
  click(items.mNoneExitNodeMenu);
  EXPECT_THAT(drain(), IsEmpty());
  EXPECT_EQ(log->Count("mNoneExitNodeMenu clicked"), 1);
}

TEST_F(TrayTest, AdminConsoleOpensTheMachineList) {
  start();
  click(items.mAdminConsole);
  std::lock_guard lock(desk.mu);
  EXPECT_THAT(desk.opened,
              ElementsAre(std::string(ipn::settings::kAdminPageURL) + "/#/machine?tab=machineList"));
}

// ---- menu actions ----

TEST_F(TrayTest, PreferenceSwitchesSendTheirEditAndFlipTheirMark) {
  struct Case {
    uint32_t Items::*item;
    ipn::Prefs prefs;
    std::string edit;
    bool checkedAfter;
  };
  const Case cases[] = {
      // Checked "Allow incoming connections" means shields down: the click raises them.
      {&Items::shieldsUpMenu, {}, "MaskedPrefs{ShieldsUp=true}", false},
      {&Items::shieldsUpMenu, with([](ipn::Prefs& p) { p.ShieldsUp = true; }), "MaskedPrefs{ShieldsUp=false}",
       true},
      {&Items::corpDNSMenu, {}, "MaskedPrefs{CorpDNS=true}", true},
      {&Items::corpDNSMenu, with([](ipn::Prefs& p) { p.CorpDNS = true; }), "MaskedPrefs{CorpDNS=false}",
       false},
      {&Items::acceptRoutesMenu, with([](ipn::Prefs& p) { p.RouteAll = true; }),
       "MaskedPrefs{RouteAll=false}", false},
      {&Items::mAllowLocalNetworkAccessMenu, {}, "MaskedPrefs{ExitNodeAllowLANAccess=true}", true},
  };
  start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.edit);
    svc->SetPrefs(c.prefs);
    uint32_t item = items.*c.item;
    ASSERT_NE(checked(item), c.checkedAfter);
    click(item);
    auto events = drain();
    ASSERT_EQ(events.size(), 1u);
    ASSERT_TRUE(events[0].MaskedPrefs);
    EXPECT_EQ(events[0].MaskedPrefs->Pretty(), c.edit);
    EXPECT_EQ(checked(item), c.checkedAfter);
  }
  EXPECT_EQ(log->Count("shileup to false"), 1);
  EXPECT_EQ(log->Count("shileup to true"), 1);
}

TEST_F(TrayTest, StartOnLoginAsksTheApplication) {
  start();
  click(items.startupMenu);
  auto events = drain();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].AutostartupSet);
  EXPECT_TRUE(events[0].Autostartup);
  EXPECT_TRUE(checked(items.startupMenu));
}

TEST_F(TrayTest, RunExitNodeAndUnattendedAskBeforeSwitchingOn) {
  struct Case {
    std::string name;
    uint32_t Items::*item;
    bool checkedBefore;
    desktop::Answer answer;
    std::vector<std::string> boxes;  // titles asked
    std::string edit;                // "" for no event
  };
  const Case cases[] = {
      {"exit node, no",
       &Items::mRunExitNodeMenu,
       false,
       desktop::Answer::kNo,
       {"允许本机作为网络出口节点？"},
       ""},
      {"exit node, closed",
       &Items::mRunExitNodeMenu,
       false,
       desktop::Answer::kCancel,
       {"允许本机作为网络出口节点？"},
       ""},
      {"exit node, yes",
       &Items::mRunExitNodeMenu,
       false,
       desktop::Answer::kYes,
       {"允许本机作为网络出口节点？"},
       "MaskedPrefs{AdvertiseRoutes=[0.0.0.0/0 ::/0]}"},
      {"exit node off",
       &Items::mRunExitNodeMenu,
       true,
       desktop::Answer::kNo,
       {},
       "MaskedPrefs{AdvertiseRoutes=[]}"},
      {"unattended, no", &Items::unattendedMenu, false, desktop::Answer::kNo, {"确认启用无人值守模式?"}, ""},
      {"unattended, yes",
       &Items::unattendedMenu,
       false,
       desktop::Answer::kYes,
       {"确认启用无人值守模式?"},
       "MaskedPrefs{ForceDaemon=true}"},
      {"unattended off",
       &Items::unattendedMenu,
       true,
       desktop::Answer::kNo,
       {},
       "MaskedPrefs{ForceDaemon=false}"},
  };
  start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t item = items.*c.item;
    // The mark as the preferences set it.
    ipn::Prefs before;
    if (c.checkedBefore && c.item == &Items::mRunExitNodeMenu)
      before.AdvertiseRoutes = {{"0.0.0.0/0", "::/0"}};
    if (c.checkedBefore && c.item == &Items::unattendedMenu) before.ForceDaemon = true;
    svc->SetPrefs(before);
    ASSERT_EQ(checked(item), c.checkedBefore);
    {
      std::lock_guard lock(desk.mu);
      desk.answer = c.answer;
      desk.boxes.clear();
    }
    click(item);
    auto events = drain();
    {
      std::lock_guard lock(desk.mu);
      EXPECT_THAT(desk.boxes, ElementsAreArray(c.boxes));
    }
    if (c.edit.empty()) {
      EXPECT_THAT(events, IsEmpty());
      EXPECT_EQ(checked(item), c.checkedBefore);
    } else {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].MaskedPrefs->Pretty(), c.edit);
      EXPECT_EQ(checked(item), !c.checkedBefore);
    }
  }
}

// ---- state rendering ----

TEST_F(TrayTest, TheFirstConnectionChangesNothingUntilAState) {
  start();
  svc->SocketConnected(true);
  svc->WaitTasks();
  EXPECT_TRUE(visible(items.mWyrelinkSocketConnectingMenu));
  EXPECT_EQ(icon(), "noDaemon");
  toState(ipn::State::Stopped);
  EXPECT_FALSE(visible(items.mWyrelinkSocketConnectingMenu));
  EXPECT_EQ(icon(), "idle");
}

TEST_F(TrayTest, LosingTheDaemonResetsTheMenu) {
  start();
  svc->SocketConnected(true);
  toState(ipn::State::Starting);
  toState(ipn::State::Running);
  svc->UpdateNetworkMap(netmap({peer("a", {"100.64.0.2/32"}, true)}));
  ASSERT_TRUE(visible(items.mThisDevice));

  svc->SocketConnected(false);
  svc->WaitTasks();
  EXPECT_EQ(icon(), "noDaemon");
  EXPECT_TRUE(visible(items.mWyrelinkSocketConnectingMenu));
  EXPECT_EQ(title(items.mConnectMenu), "连接网络");
  EXPECT_FALSE(disabled(items.mConnectMenu));
  EXPECT_TRUE(visible(items.mExitNodeMenu));
  EXPECT_TRUE(disabled(items.mExitNodeMenu));
  EXPECT_FALSE(visible(items.mDisconnectMenu));
  EXPECT_FALSE(visible(items.mThisDevice));
  EXPECT_FALSE(visible(items.mNetworkDevicesMenu));
  EXPECT_EQ(clock.Timers(), 0u) << "the animation stopped";
}

TEST_F(TrayTest, EachStateShowsItsRows) {
  ipn::Prefs loggedIn;
  loggedIn.Persist.emplace().LoginName = "alice";
  struct Case {
    ipn::State state;
    std::vector<std::string> root;
    bool connectEnabled, exitNodeEnabled;  // when shown
    bool animates;
  };
  const std::string open = "打开主界面";
  const Case cases[] = {
      {ipn::State::NoState,
       {open, "连接网络", "-", "-", "alice", "-", "-", "网络出口节点", "选项设置", "网络管理中心",
        kVersionItem, "-", "退出"},
       true,
       false,
       false},
      {ipn::State::NeedsLogin,
       {open, "登录织岚网络", "-", "-", "-", "-", "网络出口节点", "选项设置", "网络管理中心", kVersionItem,
        "-", "退出"},
       true,
       true,
       true},
      {ipn::State::NeedsMachineAuth,
       {open, "-", "-", "alice", "-", "-", "选项设置", "网络管理中心", kVersionItem, "-", "退出"},
       true,
       true,
       false},
      {ipn::State::Stopped,
       {open, "连接网络", "-", "-", "alice", "-", "-", "网络出口节点", "选项设置", "网络管理中心",
        kVersionItem, "-", "退出"},
       true,
       false,
       false},
      {ipn::State::Starting,
       {open, "正在连接...", "断开网络", "-", "-", "alice", "-", "-", "选项设置", "网络管理中心",
        kVersionItem, "-", "退出"},
       false,
       true,
       true},
      {ipn::State::Running,
       {open, "断开网络", "-", "-", "alice", "-", "本机", "-", "网络出口节点", "选项设置", "网络管理中心",
        kVersionItem, "-", "退出"},
       true,
       true,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ipn::String(c.state));
    TearDown();
    SetUp();
    start(loggedIn);
    svc->SocketConnected(true);
    toState(c.state);
    EXPECT_THAT(root(), ElementsAreArray(c.root));
    if (visible(items.mConnectMenu)) {
      EXPECT_EQ(disabled(items.mConnectMenu), !c.connectEnabled);
    }
    if (visible(items.mExitNodeMenu)) {
      EXPECT_EQ(disabled(items.mExitNodeMenu), !c.exitNodeEnabled);
    }
    EXPECT_EQ(clock.Timers() > 0, c.animates);
  }
}

// A state the menu does not know changes no item and leaves the animation
// as it was.
TEST_F(TrayTest, AnUnknownStateChangesNothing) {
  start();
  svc->SocketConnected(true);
  toState(ipn::State::Starting);
  const auto before = root();
  toState(static_cast<ipn::State>(42));
  EXPECT_EQ(root(), before);
  EXPECT_TRUE(disabled(items.mConnectMenu));
  EXPECT_GT(clock.Timers(), 0u) << "still animating";
  EXPECT_EQ(icon(), "idle");
}

TEST_F(TrayTest, StartingAnimatesUntilRunning) {
  start();
  tick();  // a stopped timer does not tick
  EXPECT_EQ(icon(), "noDaemon");

  svc->SocketConnected(true);
  toState(ipn::State::Starting);
  EXPECT_EQ(icon(), "idle");
  EXPECT_TRUE(visible(items.mDisconnectMenu));
  std::vector<std::string> frames;
  for (int i = 0; i < 3; ++i) {
    tick();
    frames.push_back(icon());
  }
  EXPECT_THAT(frames, ElementsAre("frameA", "frameB", "frameA"));

  toState(ipn::State::Running);
  EXPECT_EQ(icon(), "connected");
  tick();
  EXPECT_EQ(icon(), "connected");

  svc->SetPrefs(with([](ipn::Prefs& p) { p.ExitNodeID = "stable-x"; }));
  toState(ipn::State::Running);
  EXPECT_EQ(icon(), "exitNode");
  svc->SetPrefs(with([](ipn::Prefs& p) { p.ExitNodeIP = "100.64.0.7"; }));
  toState(ipn::State::Running);
  EXPECT_EQ(icon(), "exitNode");
}

TEST_F(TrayTest, LoggedUserTitle) {
  start();
  svc->SocketConnected(true);
  toState(ipn::State::NeedsLogin);
  EXPECT_FALSE(visible(items.mLoggedUserMenu));

  struct Case {
    std::string login, provider, shown;
  };
  const Case cases[] = {{"alice", "github", "alice@github"}, {"bob", "", "bob"}};
  for (const auto& c : cases) {
    ipn::Prefs p;
    p.Persist.emplace().LoginName = c.login;
    p.Persist->Provider = c.provider;
    svc->SetPrefs(p);
    EXPECT_TRUE(visible(items.mLoggedUserMenu));
    EXPECT_EQ(title(items.mLoggedUserMenu), c.shown);
  }
}

TEST_F(TrayTest, PreferenceMarksFollowThePreferences) {
  start();
  struct Case {
    ipn::Prefs prefs;
    bool incoming, dns, subnets, lan, exitNode, unattended;
  };
  const Case cases[] = {
      {{}, true, false, false, false, false, false},
      {with([](ipn::Prefs& p) { p.RouteAll = p.ExitNodeAllowLANAccess = p.CorpDNS = p.ShieldsUp = true; }),
       false, true, true, true, false, false},
      {with([](ipn::Prefs& p) {
         p.ForceDaemon = true;
         p.AdvertiseRoutes = {{"10.0.0.0/8", "::/0"}};
       }),
       true, false, false, false, true, true},
      {with([](ipn::Prefs& p) { p.AdvertiseRoutes = {{"10.0.0.0/8"}}; }), true, false, false, false, false,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefs.Pretty());
    svc->SetPrefs(c.prefs);
    EXPECT_EQ(checked(items.shieldsUpMenu), c.incoming);
    EXPECT_EQ(checked(items.corpDNSMenu), c.dns);
    EXPECT_EQ(checked(items.acceptRoutesMenu), c.subnets);
    EXPECT_EQ(checked(items.mAllowLocalNetworkAccessMenu), c.lan);
    EXPECT_EQ(checked(items.mRunExitNodeMenu), c.exitNode);
    EXPECT_EQ(checked(items.unattendedMenu), c.unattended);
  }

  // Equal preferences refresh nothing, not even the autostart mark, whose
  // answer changed meanwhile.
  desk.autostart = true;
  svc->SetPrefs(cases[3].prefs);
  EXPECT_FALSE(checked(items.startupMenu));

  svc->updateUI();
  EXPECT_TRUE(checked(items.startupMenu));
}

// ---- device and exit-node menus ----

TEST_F(TrayTest, ThisDeviceShowsItsAddresses) {
  start();
  svc->SocketConnected(true);
  toState(ipn::State::Running);
  knotcfg::Node self;
  self.ComputedName = "laptop";
  svc->UpdateNetworkMap(netmap({}, self, {"fd7a:115c:a1e0::1/128", "100.101.102.103/32", "100.64.0.9/32"}));
  EXPECT_EQ(title(items.mThisDevice), "当前设备: laptop - 100.101.102.103");
  EXPECT_THAT(sub(items.mThisDevice), ElementsAre("fd7a:115c:a1e0::1", "100.64.0.9"));

  click(items.mThisDevice);
  clickTask(fake->menu.Children(items.mThisDevice)[0].id);
  std::lock_guard lock(desk.mu);
  EXPECT_EQ(desk.clipboard, "fd7a:115c:a1e0::1");
  EXPECT_THAT(desk.notes, ElementsAre("本机|复制IP地址(100.101.102.103)到剪切板",
                                      "本机|复制IP地址(fd7a:115c:a1e0::1)到剪切板"));
}

TEST_F(TrayTest, ThisDeviceReusesItsAddressItems) {
  start();
  svc->SocketConnected(true);
  toState(ipn::State::Running);
  knotcfg::Node self;
  self.ComputedName = "laptop";
  svc->UpdateNetworkMap(netmap({}, self, {"100.64.0.1/32", "fd7a::1/128", "fd7a::2/128"}));
  const uint32_t first = child(items.mThisDevice, "fd7a::1");
  svc->UpdateNetworkMap(netmap({}, self, {"100.64.0.1/32", "fd7a::3/128"}));
  EXPECT_THAT(sub(items.mThisDevice), ElementsAre("fd7a::3"));
  EXPECT_EQ(fake->ItemsOf(items.mThisDevice).size(), 2u) << "the first item reused";
  EXPECT_TRUE(visible(first));
  svc->UpdateNetworkMap(netmap({}, self, {"100.64.0.1/32", "fd7a::3/128", "fd7a::2/128"}));
  EXPECT_THAT(sub(items.mThisDevice), ElementsAre("fd7a::3", "fd7a::2"));
}

TEST_F(TrayTest, NetworkDevicesFollowTheMap) {
  start();
  svc->SocketConnected(true);
  toState(ipn::State::Running);
  auto both = netmap({peer("a", {"100.64.0.2/32"}, true), peer("b", {"100.64.0.3/32"}, false, false, 7)});
  // The first map fills the list at once, though "Network Devices" was out of
  // the menu until then, and nothing is refused on the way.
  svc->UpdateNetworkMap(both);
  EXPECT_TRUE(visible(items.mNetworkDevicesMenu));
  EXPECT_THAT(sub(items.mNetworkDevicesMenu), ElementsAre("a", "b"));
  EXPECT_EQ(log->text().find("Unable to addOrUpdateMenuItem"), std::string::npos) << log->text();
  svc->UpdateNetworkMap(both);
  EXPECT_THAT(sub(items.mNetworkDevicesMenu), ElementsAre("a", "b"));
  EXPECT_EQ(itemIcon(device("a")), "peerOnline");
  EXPECT_EQ(itemIcon(device("b")), "sharedOffline");
  const uint32_t oldA = device("a");

  svc->UpdateNetworkMap(netmap({peer("b", {"100.64.0.3/32"}, true, false, 7)}));
  EXPECT_THAT(sub(items.mNetworkDevicesMenu), ElementsAre("b"));
  EXPECT_EQ(itemIcon(device("b")), "sharedOnline");

  // a comes back: a fresh item, after b's, whatever the map's order.
  svc->UpdateNetworkMap(netmap({peer("a", {"100.64.0.2/32"}, true), peer("b", {"100.64.0.3/32"}, true)}));
  EXPECT_THAT(sub(items.mNetworkDevicesMenu), ElementsAre("b", "a"));
  EXPECT_NE(device("a"), oldA);
  EXPECT_FALSE(visible(oldA));

  // An empty map forgets every device: b, back again, gets a fresh item too.
  const uint32_t oldB = device("b");
  svc->UpdateNetworkMap(netmap({}));
  EXPECT_FALSE(visible(items.mNetworkDevicesMenu));
  EXPECT_FALSE(visible(oldB));
  svc->UpdateNetworkMap(netmap({peer("b", {"100.64.0.3/32"}, true)}));
  EXPECT_THAT(sub(items.mNetworkDevicesMenu), ElementsAre("b"));
  EXPECT_NE(device("b"), oldB);
}

TEST_F(TrayTest, DevicesWithOneNameShareAnItem) {
  start();
  svc->SocketConnected(true);
  toState(ipn::State::Running);
  auto nm = netmap({peer("dup", {"100.64.0.2/32"}, true), peer("dup", {"100.64.0.3/32"}, false)});
  svc->UpdateNetworkMap(nm);
  svc->UpdateNetworkMap(nm);
  EXPECT_THAT(sub(items.mNetworkDevicesMenu), ElementsAre("dup"));
  EXPECT_EQ(itemIcon(device("dup")), "peerOffline");  // the later one's
}

TEST_F(TrayTest, DeviceClickCopiesItsAddress) {
  start();
  svc->SocketConnected(true);
  toState(ipn::State::Running);
  svc->UpdateNetworkMap(netmap({peer("a", {"fd7a::2/128", "100.64.0.2/32"}, true)}));
  // A changed address is not picked up while the item lives.
  svc->UpdateNetworkMap(netmap({peer("a", {"100.64.0.99/32"}, true)}));
  const uint32_t a = device("a");
  clickTask(a);
  {
    std::lock_guard lock(desk.mu);
    EXPECT_EQ(desk.clipboard, "100.64.0.2");
    EXPECT_THAT(desk.notes, ElementsAre("a|复制IP地址(100.64.0.2)到剪切板"));
    desk.clipboardFails = true;
    desk.notes.clear();
  }
  // A failure is shown once and the item stops reacting.
  clickTask(a);
  clickTask(a);
  std::lock_guard lock(desk.mu);
  EXPECT_THAT(desk.notes, ElementsAre("织岚|OpenClipboard: Access is denied."));
}

TEST_F(TrayTest, ExitNodesAreCheckedOneAtATimeAndReused) {
  start();
  svc->SocketConnected(true);
  toState(ipn::State::Running);
  svc->UpdateNetworkMap(
      netmap({peer("x", {"100.64.0.2/32"}, true, true), peer("plain", {"100.64.0.3/32"}, true),
              peer("y", {"100.64.0.4/32"}, true, true)}));
  EXPECT_THAT(sub(items.mExitNodeMenu), ElementsAre("允许本机作为网络出口", "允许访问本地局域网网络",
                                                    "——选择出口节点——", "无", "x", "y"));
  ASSERT_EQ(fake->ItemsOf(items.mExitNodeMenu).size(), 6u) << "the four fixed ones, x and y";
  const uint32_t x = child(items.mExitNodeMenu, "x");
  const uint32_t y = child(items.mExitNodeMenu, "y");
  EXPECT_TRUE(checked(items.mNoneExitNodeMenu));
  EXPECT_FALSE(checked(x));
  EXPECT_FALSE(checked(y));
  EXPECT_EQ(log->Count("offer exit node: x [100.64.0.2/32]"), 1);

  clickTask(y);
  auto events = drain();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].MaskedPrefs->Pretty(), "MaskedPrefs{ExitNodeID=\"stable-y\"}");
  EXPECT_TRUE(checked(y));
  EXPECT_FALSE(checked(x));
  EXPECT_FALSE(checked(items.mNoneExitNodeMenu));
  EXPECT_EQ(icon(), "exitNode");
  EXPECT_EQ(log->Count("selected exit node: stable-y y 100.64.0.4"), 1);

  // x stops offering, w starts: w takes x's item.
  svc->UpdateNetworkMap(
      netmap({peer("y", {"100.64.0.4/32"}, true, true), peer("w", {"100.64.0.5/32"}, true, true)}));
  EXPECT_THAT(sub(items.mExitNodeMenu), ElementsAre("允许本机作为网络出口", "允许访问本地局域网网络",
                                                    "——选择出口节点——", "无", "w", "y"));
  EXPECT_EQ(child(items.mExitNodeMenu, "w"), x);
  EXPECT_TRUE(checked(y));
  EXPECT_FALSE(checked(x));

  click(items.mNoneExitNodeMenu);
  events = drain();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].MaskedPrefs->Pretty(), "MaskedPrefs{ExitNodeID=\"\"}");
  EXPECT_TRUE(checked(items.mNoneExitNodeMenu));
  EXPECT_FALSE(checked(y));
  EXPECT_EQ(icon(), "connected");
}

TEST_F(TrayTest, LargeNetworksNeedNoThreadPerItemAndUnchangedMapsTouchNoItem) {
  start();
  svc->SocketConnected(true);
  toState(ipn::State::Running);
  auto network = [](int first, int count) {
    std::vector<knotcfg::Node> peers;
    for (int i = first; i < first + count; i++) {
      peers.push_back(peer("device-" + std::to_string(i),
                           {"100.64." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1) + "/32"},
                           i % 3 != 0, i % 50 == 0, i % 7 == 0 ? 9 : 0));
    }
    return netmap(std::move(peers));
  };
  svc->UpdateNetworkMap(network(0, 1000));
  svc->UpdateNetworkMap(network(0, 1000));
  svc->WaitTasks();
  const int tasks = RunningTasks();
  // Devices leave and come back: each return is a new item, never a thread.
  for (int round = 1; round <= 20; round++) svc->UpdateNetworkMap(network(round * 100, 1000));
  EXPECT_EQ(RunningTasks(), tasks);
  EXPECT_EQ(sub(items.mNetworkDevicesMenu).size(), 1000u);

  int writes = fake->itemWrites;
  svc->UpdateNetworkMap(network(2000, 1000));
  EXPECT_EQ(fake->itemWrites, writes) << "an unchanged map changes no entry";
  EXPECT_LE(fake->picturesMade, 4) << "one picture per device icon";

  // Clicks on the newest items still arrive.
  clickTask(device("device-2999"));
  std::lock_guard lock(desk.mu);
  EXPECT_EQ(desk.clipboard, "100.64.11.250");
}

TEST(FirstIpv4String, SkipsIPv6AndMappedAddresses) {
  EXPECT_EQ(firstIpv4String({"fd7a::1/128", "::ffff:1.2.3.4/128", "100.64.0.1/32", "100.64.0.2/32"}),
            "100.64.0.1");
  EXPECT_EQ(firstIpv4String({"fd7a::1/128"}), "");
  EXPECT_EQ(firstIpv4String({}), "");
}

}  // namespace
}  // namespace wy::gui
