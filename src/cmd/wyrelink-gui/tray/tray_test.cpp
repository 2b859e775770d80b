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
#include "cmd/wyrelink-gui/tray/tray_service.h"
#include "ipn/settings.h"
#include "systray/fake_native.h"
#include "systray/md5.h"
#include "util/desktop/desktop.h"
#include "version/version.h"

namespace wy::gui {
namespace {

using systray::Handle;
using systray::MenuItem;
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
  std::expected<Handle, Error> IconToBitmap(Handle icon) override {
    auto b = FakeNative::IconToBitmap(icon);
    std::lock_guard lock(pathsMu);
    bitmapIcon[*b] = icon;
    return b;
  }
  // The name of the icon behind a notification icon or item bitmap handle.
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

class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto n = std::make_unique<IconNative>();
    fake = n.get();
    systray::detail::ResetForTest(std::move(n));
    systray::Register(nullptr, nullptr);
    log = std::make_unique<wy::testing::LogCapture>();
    stdlog::SetFlags(0);
    desktop::SetMessageBoxHookForTest([this](const desktop::BoxRequest& r) {
      std::lock_guard lock(mu);
      boxes.push_back(r.title);
      return answer;
    });
  }

  void TearDown() override {
    if (cancel) cancel();
    runner = {};
    svc.reset();
    desktop::SetMessageBoxHookForTest(nullptr);
    log.reset();
    stdlog::SetFlags(stdlog::LstdFlags);
  }

  // Builds the menu and waits until the click loop waits for clicks.
  void start(std::optional<ipn::Prefs> prefs = ipn::Prefs{}) {
    TrayDeps deps;
    deps.clock = &clock;
    deps.setClipboard = [this](std::string_view text) {
      std::lock_guard lock(mu);
      if (clipboardFails) return Error::New("OpenClipboard: Access is denied.");
      clipboard = text;
      return Error{};
    };
    deps.notify = [this](std::string_view title, std::string_view message) {
      std::lock_guard lock(mu);
      notes.push_back(std::string(title) + "|" + std::string(message));
    };
    deps.openBrowser = [this](std::string_view url) {
      std::lock_guard lock(mu);
      opened.emplace_back(url);
    };
    deps.hasLaunched = [this] { return launched; };
    svc = std::make_unique<trayService>(prefs, deps);
    auto [ctx, c] = WithCancel(Background());
    cancel = c;
    ReadyChan ready;
    runner = std::jthread([this, ctx, ready] { svc->Run(ctx, ready); });
    EXPECT_FALSE(ready.Recv().has_value());  // closed
    idle();
  }

  void idle() {
    eventually([] { return parked(systray::IconClickedCh()); });
  }

  // One click routed by the platform, handled by the time this returns.
  void click(MenuItem* item) {
    idle();
    systray::detail::OnMenuCommand(item->ID());
    idle();
    svc->WaitTasks();
  }
  // A click on an item made from the network map, whose handler runs on the
  // tray's worker; handled by the time this returns.
  void clickTask(MenuItem* item) {
    systray::detail::OnMenuCommand(item->ID());
    svc->WaitTasks();
  }

  std::vector<TrayEvent> drain() {
    std::vector<TrayEvent> out;
    while (auto ev = svc->events.TryRecv()) out.push_back(std::move(*ev));
    return out;
  }

  std::vector<std::string> titles(Handle menu) {
    std::vector<std::string> out;
    for (auto& e : fake->model.Entries(menu)) out.push_back(e.type == systray::kMftSeparator ? "-" : e.title);
    return out;
  }
  std::vector<std::string> root() { return titles(fake->root); }
  std::vector<std::string> sub(MenuItem* item) { return titles(systray::detail::MenuHandleOf(item->ID())); }

  // Reachable from the root menu, and how it shows there.
  bool visible(MenuItem* item) { return fake->model.Find(fake->root, item->ID()).has_value(); }
  bool disabled(MenuItem* item) {
    auto e = fake->model.Find(fake->root, item->ID());
    return e && (e->state & systray::kMfsDisabled);
  }
  bool checked(MenuItem* item) {
    auto e = fake->model.Find(fake->root, item->ID());
    return e && (e->state & systray::kMfsChecked);
  }
  std::string title(MenuItem* item) {
    auto e = fake->model.Find(fake->root, item->ID());
    return e ? e->title : "<hidden>";
  }
  std::string icon() {
    std::lock_guard lock(fake->mu);
    return fake->Name(fake->notifyIcon);
  }
  std::string itemIcon(MenuItem* item) {
    auto e = fake->model.Find(fake->root, item->ID());
    return e ? fake->Name(e->bitmap) : "<hidden>";
  }
  // One animation step: a tick, drawn by the time this returns.
  void tick() {
    eventually([&] { return parked(svc->animalTicker.C()); });
    clock.Advance(500ms);
    eventually([&] { return parked(svc->animalTicker.C()) && svc->animalTicker.C().Len() == 0; });
  }

  void toState(ipn::State s) {
    svc->UpdateState(s);
    svc->WaitTasks();
  }

  IconNative* fake = nullptr;
  std::unique_ptr<wy::testing::LogCapture> log;
  ManualClock clock;
  std::unique_ptr<trayService> svc;
  CancelFunc cancel;
  std::jthread runner;

  std::mutex mu;
  desktop::Answer answer = desktop::Answer::kNo;
  std::vector<std::string> boxes;
  bool clipboardFails = false;
  std::string clipboard;
  std::vector<std::string> notes;
  std::vector<std::string> opened;
  bool launched = false;
};

// ---- layout and clicks ----

TEST_F(TrayTest, MenuRightAfterReadiness) {
  start();
  EXPECT_THAT(root(), ElementsAre("打开主界面", kServiceConnecting, "-", "-", "-", "-", "网络出口节点",
                                  "选项设置", "网络管理中心", kVersionItem, "-", "退出"));
  EXPECT_TRUE(disabled(svc->mWyrelinkSocketConnectingMenu));
  EXPECT_FALSE(disabled(svc->mVersionMenu));
  EXPECT_THAT(sub(svc->mExitNodeMenu),
              ElementsAre("允许本机作为网络出口", "允许访问本地局域网网络", "——选择出口节点——", "无"));
  EXPECT_TRUE(checked(svc->mNoneExitNodeMenu));
  EXPECT_THAT(sub(svc->mPreferences),
              ElementsAre("允许连接进入", "使用织岚网络DNS设置", "使用织岚子网络子网路由", "系统登录自动运行",
                          "无人值守模式"));
  EXPECT_TRUE(checked(svc->shieldsUpMenu));  // zero preferences: shields down
  EXPECT_FALSE(checked(svc->startupMenu));
  EXPECT_EQ(icon(), "noDaemon");
  std::lock_guard lock(fake->mu);
  EXPECT_EQ(fake->tip, Utf8ToUtf16("织岚网络 " + version::Short()));
}

TEST_F(TrayTest, PreferencesDecideTheLoginRows) {
  ipn::Prefs loggedIn;
  loggedIn.Persist.emplace().LoginName = "alice";
  start(loggedIn);
  EXPECT_TRUE(visible(svc->mLoggedUserMenu));
  EXPECT_EQ(title(svc->mLoggedUserMenu), "alice");
  EXPECT_THAT(sub(svc->mLoggedUserMenu), ElementsAre("登录其他帐户", "退出登录"));
  EXPECT_FALSE(visible(svc->mLoginMenu));

  svc->SetPrefs(with([](ipn::Prefs& p) { p.LoggedOut = true; }));
  EXPECT_TRUE(visible(svc->mLoginMenu));
  EXPECT_EQ(root()[2], "登录织岚网络");
}

TEST_F(TrayTest, OpenGUIIsThrottled) {
  start();
  click(svc->mOpenGUIMenu);
  clock.Advance(100ms);
  click(svc->mOpenGUIMenu);
  clock.Advance(500ms);  // 600 ms after the first
  click(svc->mOpenGUIMenu);
  auto events = drain();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(events[0].OpenGUI);
  EXPECT_TRUE(events[1].OpenGUI);
  EXPECT_EQ(log->Count("mOpenGUIMenu clicked"), 3);
  EXPECT_EQ(log->Count("openGUI throttle limited"), 1);
}

TEST_F(TrayTest, LeftIconClickOpensTheWindowNotTheMenu) {
  start();
  EXPECT_TRUE(systray::detail::OnIconClick(true));
  idle();
  EXPECT_EQ(fake->menusShown, 0);
  auto events = drain();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].OpenGUI);
}

TEST_F(TrayTest, ItemsThatOnlySendARequest) {
  struct Case {
    MenuItem* trayService::*item;
    std::string log;
    bool TrayEvent::*field;
  };
  const Case cases[] = {
      {&trayService::mLoginDifferent, "mLoginDifferent clicked", &TrayEvent::LoginDifferent},
      {&trayService::mLogoutMenu, "mLogoutMenu clicked", &TrayEvent::LogoutSet},
      {&trayService::mExit, "mExit clicked", &TrayEvent::ExitSet},
      {&trayService::mLoginMenu, "mLoginMenu clicked", &TrayEvent::Login},
  };
  start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log);
    click(svc.get()->*c.item);
    auto events = drain();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].*c.field);
    EXPECT_FALSE(events[0].MaskedPrefs);
    EXPECT_EQ(log->Count(c.log), 1);
  }
  EXPECT_FALSE((svc->mLoginMenu)->Disabled());  // enabled again after the request
}

TEST_F(TrayTest, ConnectShowsConnectingAndAsksToRun) {
  start();
  toState(ipn::State::Stopped);
  click(svc->mConnectMenu);
  EXPECT_EQ(title(svc->mConnectMenu), "正在连接...");
  EXPECT_TRUE(disabled(svc->mConnectMenu));
  auto events = drain();
  ASSERT_EQ(events.size(), 1u);
  ASSERT_TRUE(events[0].MaskedPrefs);
  EXPECT_EQ(events[0].MaskedPrefs->Pretty(), "MaskedPrefs{WantRunning=true}");

  toState(ipn::State::Running);
  click(svc->mDisconnectMenu);
  events = drain();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].MaskedPrefs->Pretty(), "MaskedPrefs{WantRunning=false}");
}

TEST_F(TrayTest, NoneWhileCheckedSendsNothing) {
  start();
  ASSERT_TRUE(checked(svc->mNoneExitNodeMenu));
  click(svc->mNoneExitNodeMenu);
  EXPECT_THAT(drain(), IsEmpty());
  EXPECT_EQ(log->Count("mNoneExitNodeMenu clicked"), 1);
}

TEST_F(TrayTest, AdminConsoleOpensTheMachineList) {
  start();
  click(svc->mAdminConsole);
  std::lock_guard lock(mu);
  EXPECT_THAT(opened, ElementsAre(std::string(ipn::settings::kAdminPageURL) + "/#/machine?tab=machineList"));
}

// ---- menu actions ----

TEST_F(TrayTest, PreferenceSwitchesSendTheirEditAndFlipTheirMark) {
  struct Case {
    MenuItem* trayService::*item;
    ipn::Prefs prefs;
    std::string edit;
    bool checkedAfter;
  };
  const Case cases[] = {
      // Checked "Allow incoming connections" means shields down: the click raises them.
      {&trayService::shieldsUpMenu, {}, "MaskedPrefs{ShieldsUp=true}", false},
      {&trayService::shieldsUpMenu, with([](ipn::Prefs& p) { p.ShieldsUp = true; }),
       "MaskedPrefs{ShieldsUp=false}", true},
      {&trayService::corpDNSMenu, {}, "MaskedPrefs{CorpDNS=true}", true},
      {&trayService::corpDNSMenu, with([](ipn::Prefs& p) { p.CorpDNS = true; }), "MaskedPrefs{CorpDNS=false}",
       false},
      {&trayService::acceptRoutesMenu, with([](ipn::Prefs& p) { p.RouteAll = true; }),
       "MaskedPrefs{RouteAll=false}", false},
      {&trayService::mAllowLocalNetworkAccessMenu, {}, "MaskedPrefs{ExitNodeAllowLANAccess=true}", true},
  };
  start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.edit);
    svc->SetPrefs(c.prefs);
    MenuItem* item = svc.get()->*c.item;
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
  click(svc->startupMenu);
  auto events = drain();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_TRUE(events[0].AutostartupSet);
  EXPECT_TRUE(events[0].Autostartup);
  EXPECT_TRUE(checked(svc->startupMenu));
}

TEST_F(TrayTest, RunExitNodeAndUnattendedAskBeforeSwitchingOn) {
  struct Case {
    std::string name;
    MenuItem* trayService::*item;
    bool checkedBefore;
    desktop::Answer answer;
    std::vector<std::string> boxes;  // titles asked
    std::string edit;                // "" for no event
  };
  const Case cases[] = {
      {"exit node, no",
       &trayService::mRunExitNodeMenu,
       false,
       desktop::Answer::kNo,
       {"允许本机作为网络出口节点？"},
       ""},
      {"exit node, closed",
       &trayService::mRunExitNodeMenu,
       false,
       desktop::Answer::kCancel,
       {"允许本机作为网络出口节点？"},
       ""},
      {"exit node, yes",
       &trayService::mRunExitNodeMenu,
       false,
       desktop::Answer::kYes,
       {"允许本机作为网络出口节点？"},
       "MaskedPrefs{AdvertiseRoutes=[0.0.0.0/0 ::/0]}"},
      {"exit node off",
       &trayService::mRunExitNodeMenu,
       true,
       desktop::Answer::kNo,
       {},
       "MaskedPrefs{AdvertiseRoutes=[]}"},
      {"unattended, no",
       &trayService::unattendedMenu,
       false,
       desktop::Answer::kNo,
       {"确认启用无人值守模式?"},
       ""},
      {"unattended, yes",
       &trayService::unattendedMenu,
       false,
       desktop::Answer::kYes,
       {"确认启用无人值守模式?"},
       "MaskedPrefs{ForceDaemon=true}"},
      {"unattended off",
       &trayService::unattendedMenu,
       true,
       desktop::Answer::kNo,
       {},
       "MaskedPrefs{ForceDaemon=false}"},
  };
  start();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MenuItem* item = svc.get()->*c.item;
    if (c.checkedBefore) {
      item->Check();
    } else {
      item->Uncheck();
    }
    {
      std::lock_guard lock(mu);
      answer = c.answer;
      boxes.clear();
    }
    click(item);
    auto events = drain();
    {
      std::lock_guard lock(mu);
      EXPECT_THAT(boxes, ElementsAreArray(c.boxes));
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
  EXPECT_TRUE(visible(svc->mWyrelinkSocketConnectingMenu));
  EXPECT_EQ(icon(), "noDaemon");
  toState(ipn::State::Stopped);
  EXPECT_FALSE(visible(svc->mWyrelinkSocketConnectingMenu));
  EXPECT_EQ(icon(), "idle");
}

TEST_F(TrayTest, LosingTheDaemonResetsTheMenu) {
  start();
  svc->SocketConnected(true);
  toState(ipn::State::Starting);
  toState(ipn::State::Running);
  svc->UpdateNetworkMap(netmap({peer("a", {"100.64.0.2/32"}, true)}));
  ASSERT_TRUE(visible(svc->mThisDevice));

  svc->SocketConnected(false);
  svc->WaitTasks();
  EXPECT_EQ(icon(), "noDaemon");
  EXPECT_TRUE(visible(svc->mWyrelinkSocketConnectingMenu));
  EXPECT_EQ(title(svc->mConnectMenu), "连接网络");
  EXPECT_FALSE(disabled(svc->mConnectMenu));
  EXPECT_TRUE(visible(svc->mExitNodeMenu));
  EXPECT_TRUE(disabled(svc->mExitNodeMenu));
  EXPECT_FALSE(visible(svc->mDisconnectMenu));
  EXPECT_FALSE(visible(svc->mThisDevice));
  EXPECT_FALSE(visible(svc->mNetworkDevicesMenu));
  std::lock_guard lock(svc->mut);
  EXPECT_FALSE(svc->animating);
}

TEST_F(TrayTest, EachStateShowsItsRows) {
  ipn::Prefs loggedIn;
  loggedIn.Persist.emplace().LoginName = "alice";
  struct Case {
    ipn::State state;
    std::vector<std::string> root;
  };
  const std::string open = "打开主界面";
  const Case cases[] = {
      {ipn::State::NoState,
       {open, "连接网络", "-", "-", "alice", "-", "-", "网络出口节点", "选项设置", "网络管理中心",
        kVersionItem, "-", "退出"}},
      {ipn::State::NeedsLogin,
       {open, "登录织岚网络", "-", "-", "-", "-", "网络出口节点", "选项设置", "网络管理中心", kVersionItem,
        "-", "退出"}},
      {ipn::State::NeedsMachineAuth,
       {open, "-", "-", "alice", "-", "-", "选项设置", "网络管理中心", kVersionItem, "-", "退出"}},
      {ipn::State::Stopped,
       {open, "连接网络", "-", "-", "alice", "-", "-", "网络出口节点", "选项设置", "网络管理中心",
        kVersionItem, "-", "退出"}},
      {ipn::State::Starting,
       {open, "正在连接...", "断开网络", "-", "-", "alice", "-", "-", "选项设置", "网络管理中心",
        kVersionItem, "-", "退出"}},
      {ipn::State::Running,
       {open, "断开网络", "-", "-", "alice", "-", "本机", "-", "网络出口节点", "选项设置", "网络管理中心",
        kVersionItem, "-", "退出"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(ipn::String(c.state));
    TearDown();
    SetUp();
    start(loggedIn);
    svc->SocketConnected(true);
    toState(c.state);
    EXPECT_THAT(root(), ElementsAreArray(c.root));
  }
}

TEST_F(TrayTest, StartingAnimatesUntilRunning) {
  start();
  tick();  // a stopped timer does not tick
  EXPECT_EQ(icon(), "noDaemon");

  svc->SocketConnected(true);
  toState(ipn::State::Starting);
  EXPECT_EQ(icon(), "idle");
  EXPECT_TRUE(visible(svc->mDisconnectMenu));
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
  EXPECT_FALSE(visible(svc->mLoggedUserMenu));

  struct Case {
    std::string login, provider, shown;
  };
  const Case cases[] = {{"alice", "github", "alice@github"}, {"bob", "", "bob"}};
  for (const auto& c : cases) {
    ipn::Prefs p;
    p.Persist.emplace().LoginName = c.login;
    p.Persist->Provider = c.provider;
    svc->SetPrefs(p);
    EXPECT_TRUE(visible(svc->mLoggedUserMenu));
    EXPECT_EQ(title(svc->mLoggedUserMenu), c.shown);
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
    EXPECT_EQ(checked(svc->shieldsUpMenu), c.incoming);
    EXPECT_EQ(checked(svc->corpDNSMenu), c.dns);
    EXPECT_EQ(checked(svc->acceptRoutesMenu), c.subnets);
    EXPECT_EQ(checked(svc->mAllowLocalNetworkAccessMenu), c.lan);
    EXPECT_EQ(checked(svc->mRunExitNodeMenu), c.exitNode);
    EXPECT_EQ(checked(svc->unattendedMenu), c.unattended);
  }

  // Equal preferences change nothing, not even a mark set by hand.
  svc->corpDNSMenu->Check();
  svc->SetPrefs(cases[3].prefs);
  EXPECT_TRUE(checked(svc->corpDNSMenu));

  launched = true;
  svc->updateUI();
  EXPECT_TRUE(checked(svc->startupMenu));
}

// ---- device and exit-node menus ----

TEST_F(TrayTest, ThisDeviceShowsItsAddresses) {
  start();
  svc->SocketConnected(true);
  toState(ipn::State::Running);
  knotcfg::Node self;
  self.ComputedName = "laptop";
  svc->UpdateNetworkMap(netmap({}, self, {"fd7a:115c:a1e0::1/128", "100.101.102.103/32", "100.64.0.9/32"}));
  EXPECT_EQ(title(svc->mThisDevice), "当前设备: laptop - 100.101.102.103");
  EXPECT_THAT(sub(svc->mThisDevice), ElementsAre("fd7a:115c:a1e0::1", "100.64.0.9"));

  click(svc->mThisDevice);
  clickTask(svc->myIpMenus[0]->menu);
  std::lock_guard lock(mu);
  EXPECT_EQ(clipboard, "fd7a:115c:a1e0::1");
  EXPECT_THAT(notes, ElementsAre("本机|复制IP地址(100.101.102.103)到剪切板",
                                 "本机|复制IP地址(fd7a:115c:a1e0::1)到剪切板"));
}

TEST_F(TrayTest, ThisDeviceReusesItsAddressItems) {
  start();
  svc->SocketConnected(true);
  toState(ipn::State::Running);
  knotcfg::Node self;
  self.ComputedName = "laptop";
  svc->UpdateNetworkMap(netmap({}, self, {"100.64.0.1/32", "fd7a::1/128", "fd7a::2/128"}));
  MenuItem* first = svc->myIpMenus[0]->menu;
  svc->UpdateNetworkMap(netmap({}, self, {"100.64.0.1/32", "fd7a::3/128"}));
  EXPECT_THAT(sub(svc->mThisDevice), ElementsAre("fd7a::3"));
  EXPECT_EQ(svc->myIpMenus.size(), 2u);
  EXPECT_TRUE(visible(first));
  svc->UpdateNetworkMap(netmap({}, self, {"100.64.0.1/32", "fd7a::3/128", "fd7a::2/128"}));
  EXPECT_THAT(sub(svc->mThisDevice), ElementsAre("fd7a::3", "fd7a::2"));
}

TEST_F(TrayTest, NetworkDevicesFollowTheMap) {
  start();
  svc->SocketConnected(true);
  toState(ipn::State::Running);
  auto both = netmap({peer("a", {"100.64.0.2/32"}, true), peer("b", {"100.64.0.3/32"}, false, false, 7)});
  // Items made while "Network Devices" is out of the menu cannot enter it; the next map
  // puts them in.
  svc->UpdateNetworkMap(both);
  EXPECT_TRUE(visible(svc->mNetworkDevicesMenu));
  EXPECT_THAT(sub(svc->mNetworkDevicesMenu), IsEmpty());
  svc->UpdateNetworkMap(both);
  EXPECT_THAT(sub(svc->mNetworkDevicesMenu), ElementsAre("a", "b"));
  EXPECT_EQ(itemIcon(svc->peers["a"]->menu), "peerOnline");
  EXPECT_EQ(itemIcon(svc->peers["b"]->menu), "sharedOffline");
  MenuItem* oldA = svc->peers["a"]->menu;

  svc->UpdateNetworkMap(netmap({peer("b", {"100.64.0.3/32"}, true, false, 7)}));
  EXPECT_THAT(sub(svc->mNetworkDevicesMenu), ElementsAre("b"));
  EXPECT_EQ(itemIcon(svc->peers["b"]->menu), "sharedOnline");

  // a comes back: a fresh item, after b's, whatever the map's order.
  svc->UpdateNetworkMap(netmap({peer("a", {"100.64.0.2/32"}, true), peer("b", {"100.64.0.3/32"}, true)}));
  EXPECT_THAT(sub(svc->mNetworkDevicesMenu), ElementsAre("b", "a"));
  EXPECT_NE(svc->peers["a"]->menu, oldA);
  EXPECT_FALSE(visible(oldA));

  svc->UpdateNetworkMap(netmap({}));
  EXPECT_FALSE(visible(svc->mNetworkDevicesMenu));
  EXPECT_THAT(svc->peers, IsEmpty());
}

TEST_F(TrayTest, DevicesWithOneNameShareAnItem) {
  start();
  svc->SocketConnected(true);
  toState(ipn::State::Running);
  auto nm = netmap({peer("dup", {"100.64.0.2/32"}, true), peer("dup", {"100.64.0.3/32"}, false)});
  svc->UpdateNetworkMap(nm);
  svc->UpdateNetworkMap(nm);
  EXPECT_THAT(sub(svc->mNetworkDevicesMenu), ElementsAre("dup"));
  EXPECT_EQ(itemIcon(svc->peers["dup"]->menu), "peerOffline");  // the later one's
}

TEST_F(TrayTest, DeviceClickCopiesItsAddress) {
  start();
  svc->SocketConnected(true);
  toState(ipn::State::Running);
  svc->UpdateNetworkMap(netmap({peer("a", {"fd7a::2/128", "100.64.0.2/32"}, true)}));
  // A changed address is not picked up while the item lives.
  svc->UpdateNetworkMap(netmap({peer("a", {"100.64.0.99/32"}, true)}));
  MenuItem* a = svc->peers["a"]->menu;
  clickTask(a);
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(clipboard, "100.64.0.2");
    EXPECT_THAT(notes, ElementsAre("a|复制IP地址(100.64.0.2)到剪切板"));
    clipboardFails = true;
    notes.clear();
  }
  // A failure is shown once and the item stops reacting.
  clickTask(a);
  clickTask(a);
  std::lock_guard lock(mu);
  EXPECT_THAT(notes, ElementsAre("织岚|OpenClipboard: Access is denied."));
}

TEST_F(TrayTest, ExitNodesAreCheckedOneAtATimeAndReused) {
  start();
  svc->SocketConnected(true);
  toState(ipn::State::Running);
  svc->UpdateNetworkMap(
      netmap({peer("x", {"100.64.0.2/32"}, true, true), peer("plain", {"100.64.0.3/32"}, true),
              peer("y", {"100.64.0.4/32"}, true, true)}));
  EXPECT_THAT(sub(svc->mExitNodeMenu), ElementsAre("允许本机作为网络出口", "允许访问本地局域网网络",
                                                   "——选择出口节点——", "无", "x", "y"));
  ASSERT_EQ(svc->exitNodesMenu.size(), 2u);
  MenuItem* x = svc->exitNodesMenu[0]->menu;
  MenuItem* y = svc->exitNodesMenu[1]->menu;
  EXPECT_TRUE(checked(svc->mNoneExitNodeMenu));
  EXPECT_FALSE(checked(x));
  EXPECT_FALSE(checked(y));
  EXPECT_EQ(log->Count("offer exit node: x [100.64.0.2/32]"), 1);

  clickTask(y);
  auto events = drain();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].MaskedPrefs->Pretty(), "MaskedPrefs{ExitNodeID=\"stable-y\"}");
  EXPECT_TRUE(checked(y));
  EXPECT_FALSE(checked(x));
  EXPECT_FALSE(checked(svc->mNoneExitNodeMenu));
  EXPECT_EQ(icon(), "exitNode");
  EXPECT_EQ(log->Count("selected exit node: stable-y y 100.64.0.4"), 1);

  // x stops offering, w starts: w takes x's item.
  svc->UpdateNetworkMap(
      netmap({peer("y", {"100.64.0.4/32"}, true, true), peer("w", {"100.64.0.5/32"}, true, true)}));
  EXPECT_THAT(sub(svc->mExitNodeMenu), ElementsAre("允许本机作为网络出口", "允许访问本地局域网网络",
                                                   "——选择出口节点——", "无", "w", "y"));
  EXPECT_EQ(svc->exitNodesMenu[0]->stableID, "stable-w");
  EXPECT_TRUE(checked(y));
  EXPECT_FALSE(checked(x));

  click(svc->mNoneExitNodeMenu);
  events = drain();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].MaskedPrefs->Pretty(), "MaskedPrefs{ExitNodeID=\"\"}");
  EXPECT_TRUE(checked(svc->mNoneExitNodeMenu));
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
  EXPECT_EQ(sub(svc->mNetworkDevicesMenu).size(), 1000u);

  int writes = fake->itemWrites;
  svc->UpdateNetworkMap(network(2000, 1000));
  EXPECT_EQ(fake->itemWrites, writes) << "an unchanged map changes no entry";
  EXPECT_LE(fake->bitmapsMade, 4) << "one bitmap per device picture";

  // Clicks on the newest items still arrive.
  clickTask(svc->peers["device-2999"]->menu);
  std::lock_guard lock(mu);
  EXPECT_EQ(clipboard, "100.64.11.250");
}

TEST(FirstIpv4String, SkipsIPv6AndMappedAddresses) {
  EXPECT_EQ(firstIpv4String({"fd7a::1/128", "::ffff:1.2.3.4/128", "100.64.0.1/32", "100.64.0.2/32"}),
            "100.64.0.1");
  EXPECT_EQ(firstIpv4String({"fd7a::1/128"}), "");
  EXPECT_EQ(firstIpv4String({}), "");
}

}  // namespace
}  // namespace wy::gui
