// The menu's layout, its click loop and its rendering of the daemon state and
// the preferences.

#include <algorithm>
#include <array>
#include <functional>
#include <utility>

#include "base/select.h"
#include "base/stdlog.h"
#include "base/task.h"
#include "beeep/beeep.h"
#include "cmd/wyrelink-gui/icons/icons.h"
#include "cmd/wyrelink-gui/lang/lang.h"
#include "cmd/wyrelink-gui/launcher/launcher.h"
#include "cmd/wyrelink-gui/tray/tray_service.h"
#include "ipn/netaddr.h"
#include "util/desktop/desktop.h"
#include "version/version.h"

namespace wy::gui {

using lang::Text;
using lang::Textf;
using systray::MenuItem;

namespace {

class RealTrayDesktop final : public TrayDesktop {
 public:
  Error SetClipboard(std::string_view text) override { return util::desktop::SetClipboardText(text); }
  void Notify(std::string_view title, std::string_view message) override {
    beeep::Notify(title, message, "");
  }
  void OpenBrowser(std::string_view address) override { util::desktop::openBrowser(address); }
  bool HasLaunched() override { return launcher::HasLaunched(); }
  bool AskYesNo(std::string_view title, std::string_view message) override {
    return util::desktop::AskYesNo(title, message);
  }
};

// 0.0.0.0/0 or ::/0 in any spelling.
bool isDefaultRoute(std::string_view prefix) {
  auto p = ipn::ParsePrefix(prefix);
  return p && (*p == "0.0.0.0/0" || *p == "::/0");
}

}  // namespace

std::unique_ptr<TrayDesktop> NewTrayDesktop() { return std::make_unique<RealTrayDesktop>(); }

trayService::trayService(systray::Tray& tray, const std::optional<ipn::Prefs>& p, TrayDeps deps)
    : animalTicker(NewTicker(kAnimationInterval, deps.clock ? *deps.clock : SystemClock())),
      prefs(p),
      tray_(tray),
      desktop_(std::move(deps.desktop)),
      clock_(deps.clock ? *deps.clock : SystemClock()) {
  animalTicker.Stop();  // before anything can tick
  auto [ctx, cancel] = WithCancel(Background());
  life_ = ctx;
  endLife_ = cancel;
}

trayService::~trayService() {
  endLife_();
  worker_.Close();
  animalTicker.Stop();
}

std::unique_ptr<TrayMenu> newTray(systray::Tray& tray, const std::optional<ipn::Prefs>& prefs,
                                  TrayDeps deps) {
  return std::make_unique<trayService>(tray, prefs, std::move(deps));
}

// ---- layout and clicks ----

void trayService::Run(const Context& ctx, ReadyChan ready) {
  tray_.SetIcon(icons::iconNoDaemon);
  tray_.SetTooltip(Textf("Wyrelink tray tooltips %s", version::Short()));

  mOpenGUIMenu = tray_.AddMenuItem(Text("Open GUI"), "");
  mWyrelinkSocketConnectingMenu = tray_.AddMenuItem(Text("Wyrelink service connecting"), "");
  mWyrelinkSocketConnectingMenu->Disable();
  mLoginMenu = tray_.AddMenuItem(Text("Log in..."), "");
  mConnectMenu = tray_.AddMenuItem(Text("Connect"), "");
  mDisconnectMenu = tray_.AddMenuItem(Text("Disconnect"), "");
  tray_.AddSeparator();
  mLoginMenu->Hide();
  mConnectMenu->Hide();
  mDisconnectMenu->Hide();
  tray_.AddSeparator();  // two separators always stand together

  mLoggedUserMenu = tray_.AddMenuItem("Logged User", "");
  mLoginDifferent = mLoggedUserMenu->AddSubMenuItem(Text("Log in to a different account"), "");
  mLogoutMenu = mLoggedUserMenu->AddSubMenuItem(Text("Log out"), "");
  mLoggedUserMenu->Hide();
  tray_.AddSeparator();

  mThisDevice = tray_.AddMenuItem(Text("This device"), "");
  mThisDevice->Hide();
  mNetworkDevicesMenu = tray_.AddMenuItem(Text("Network Devices"), "");
  mNetworkDevicesMenu->Hide();
  tray_.AddSeparator();

  mExitNodeMenu = tray_.AddMenuItem(Textf("Exit Node"), "");
  mPreferences = tray_.AddMenuItem(Text("Preferences"), "");
  mAdminConsole = tray_.AddMenuItem(Text("Admin Console..."), "");
  mVersionMenu = tray_.AddMenuItem(Textf("Version %s", version::Short()), "");

  mRunExitNodeMenu = mExitNodeMenu->AddSubMenuItemCheckbox(Textf("Run exit node"), "", false);
  mAllowLocalNetworkAccessMenu =
      mExitNodeMenu->AddSubMenuItemCheckbox(Textf("Allow local network access"), "", false);
  mExitNodeMenu->AddSubMenuItem(Textf("Select exit nodes"), "")->Disable();
  mNoneExitNodeMenu = mExitNodeMenu->AddSubMenuItem(Textf("None"), "");

  shieldsUpMenu = mPreferences->AddSubMenuItem(Text("Allow incoming connections"), "");
  corpDNSMenu = mPreferences->AddSubMenuItem(Text("Use Wyrelink DNS Setting"), "");
  acceptRoutesMenu = mPreferences->AddSubMenuItem(Text("Use Wyrelink subnets"), "");
  startupMenu = mPreferences->AddSubMenuItem(Text("Start on login"), "");
  unattendedMenu = mPreferences->AddSubMenuItemCheckbox(Text("Run unattended"), "", false);

  tray_.AddSeparator();
  mExit = tray_.AddMenuItem(Text("Exit"), "");

  ready.Close();
  updateUI();
  {
    held lock(mut);
    if (prefs && !prefs->LoggedOut && prefs->Persist && !prefs->Persist->LoginName.empty()) {
      mLoggedUserMenu->Show();
    }
  }

  std::jthread animation = GoJoinable("tray animation", [this, ctx] { runAnimation(ctx); });
  clickLoop(ctx);
}

namespace {

struct Route {
  MenuItem* item;
  std::string_view log;  // empty: the click is not logged
  std::function<void()> handle;
};

template <size_t N, size_t... I>
int waitClick(const Context& ctx, Chan<systray::Click>& iconClicked, const std::array<Route, N>& routes,
              std::index_sequence<I...>) {
  return Select(DoneCase(ctx), RecvCase(iconClicked), RecvCase(routes[I].item->ClickedCh)...);
}

}  // namespace

void trayService::clickLoop(const Context& ctx) {
  Chan<std::monostate> throttle(1);  // a token per open-window request of the last 500 ms
  auto send = [&](auto set) {
    TrayEvent ev;
    set(ev);
    sendEvent(ctx, std::move(ev));
  };
  const std::array routes = {
      Route{mOpenGUIMenu, "mOpenGUIMenu clicked", [&] { onOpenGUI(ctx, throttle); }},
      Route{mLoginMenu, "mLoginMenu clicked", [&] { onLoginMenuClicked(ctx); }},
      Route{mConnectMenu, "mConnect clicked",
            [&] {
              mConnectMenu->SetTitle(Text("Connecting..."));
              mConnectMenu->Disable();
              onConnectMenuClicked(ctx);
            }},
      Route{mDisconnectMenu, "mDisconnect clicked", [&] { onDisconnectMenuClicked(ctx); }},
      Route{mLoginDifferent, "mLoginDifferent clicked",
            [&] { send([](TrayEvent& ev) { ev.LoginDifferent = true; }); }},
      Route{mLogoutMenu, "mLogoutMenu clicked", [&] { send([](TrayEvent& ev) { ev.LogoutSet = true; }); }},
      Route{mThisDevice, "mThisDevice clicked", [&] { copyThisDeviceIp(); }},
      Route{mAdminConsole, "mAdminConsole clicked", [&] { openAdminConsole(); }},
      Route{mRunExitNodeMenu, "mRunExitNode clicked", [&] { onRunExitNodeMenuClicked(ctx); }},
      Route{mAllowLocalNetworkAccessMenu, "",
            [&] {
              flipPref(ctx, mAllowLocalNetworkAccessMenu, &ipn::Prefs::ExitNodeAllowLANAccess,
                       &ipn::MaskedPrefs::ExitNodeAllowLANAccessSet);
            }},
      Route{mNoneExitNodeMenu, "mNoneExitNodeMenu clicked",
            [&] {
              if (!mNoneExitNodeMenu->Checked()) updateExitNodeID(ctx, "");
            }},
      Route{shieldsUpMenu, "shieldsUpMenu clicked", [&] { onShieldUpMenuClicked(ctx); }},
      Route{corpDNSMenu, "corpDNSMenu clicked",
            [&] { flipPref(ctx, corpDNSMenu, &ipn::Prefs::CorpDNS, &ipn::MaskedPrefs::CorpDNSSet); }},
      Route{acceptRoutesMenu, "acceptRoutesMenu clicked",
            [&] { flipPref(ctx, acceptRoutesMenu, &ipn::Prefs::RouteAll, &ipn::MaskedPrefs::RouteAllSet); }},
      Route{startupMenu, "startupMenu clicked", [&] { onStartupMenuClicked(ctx); }},
      Route{unattendedMenu, "unattendedMenu clicked", [&] { onUnattendedMenuClicked(ctx); }},
      Route{mExit, "mExit clicked", [&] { send([](TrayEvent& ev) { ev.ExitSet = true; }); }},
  };
  for (;;) {
    int i = waitClick(ctx, tray_.IconClickedCh(), routes,
                      std::make_index_sequence<std::tuple_size_v<decltype(routes)>>());
    if (i == 0) return;
    if (i == 1) {
      onOpenGUI(ctx, throttle);
      continue;
    }
    const Route& r = routes[i - 2];
    if (!r.log.empty()) stdlog::Output(r.log);
    r.handle();
  }
}

void trayService::onOpenGUI(const Context& ctx, Chan<std::monostate>& throttle) {
  if (!throttle.TrySend(std::monostate{})) {
    stdlog::Output("openGUI throttle limited");
    return;
  }
  AfterFunc(
      kOpenGUIThrottle, [throttle] { throttle.TryRecv(); }, clock_);
  TrayEvent ev;
  ev.OpenGUI = true;
  sendEvent(ctx, std::move(ev));
}

Error trayService::sendEvent(const Context& ctx, TrayEvent ev) { return events.Send(ctx, std::move(ev)); }

Error trayService::sendEdit(const Context& ctx, std::shared_ptr<const ipn::MaskedPrefs> edit) {
  TrayEvent ev;
  ev.MaskedPrefs = std::move(edit);
  return sendEvent(ctx, std::move(ev));
}

void trayService::runAnimation(const Context& ctx) {
  const std::array<std::span<const uint8_t>, 2> frames = {icons::iconFrameA, icons::iconFrameB};
  size_t index = 0;
  while (Select(RecvCase(animalTicker.C()), DoneCase(ctx)) == 0) {
    // Under mut, so a tick taken just before the timer stopped cannot paint
    // over the icon that stopping it chose.
    held lock(mut);
    if (!animating) continue;
    tray_.SetIcon(frames[index]);
    index = (index + 1) % frames.size();
  }
}

// ---- rendering ----

void trayService::SocketConnected(bool connected) {
  if (!socketConnected.exchange(connected)) return;  // the next state refreshes the icon
  updateTrayIcon();
  if (!connected) UpdateState(ipn::State::NoState);
}

void trayService::UpdateState(ipn::State s) {
  {
    held lock(mut);
    state = s;
    switch (s) {
      case ipn::State::NoState:
        mConnectMenu->SetTitle(Text("Connect"));
        mConnectMenu->Enable();
        mConnectMenu->Show();
        mExitNodeMenu->Disable();
        mDisconnectMenu->Hide();
        mThisDevice->Hide();
        mNetworkDevicesMenu->Hide();
        stopTimer(lock);
        break;
      case ipn::State::InUseOtherUser:
        stopTimer(lock);
        break;
      case ipn::State::NeedsLogin:
        mLoginMenu->Show();
        mConnectMenu->Hide();
        mDisconnectMenu->Hide();
        mThisDevice->Hide();
        mNetworkDevicesMenu->Hide();
        mLoggedUserMenu->Hide();
        startTimer(lock);
        break;
      case ipn::State::NeedsMachineAuth:
        mLoginMenu->Hide();
        mConnectMenu->Hide();
        mDisconnectMenu->Hide();
        mThisDevice->Hide();
        mNetworkDevicesMenu->Hide();
        mExitNodeMenu->Hide();
        mLoggedUserMenu->Show();
        stopTimer(lock);
        break;
      case ipn::State::Stopped:
        mConnectMenu->SetTitle(Text("Connect"));
        mConnectMenu->Enable();
        mConnectMenu->Show();
        mExitNodeMenu->Disable();
        mDisconnectMenu->Hide();
        mThisDevice->Hide();
        stopTimer(lock);
        break;
      case ipn::State::Starting:
        mConnectMenu->SetTitle(Text("Connecting..."));
        mConnectMenu->Disable();
        mConnectMenu->Show();
        mDisconnectMenu->Show();
        mThisDevice->Hide();
        mNetworkDevicesMenu->Hide();
        mExitNodeMenu->Hide();
        startTimer(lock);
        break;
      case ipn::State::Running:
        mConnectMenu->Hide();
        mExitNodeMenu->Enable();
        mExitNodeMenu->Show();
        mDisconnectMenu->Show();
        mLoginMenu->Hide();
        mThisDevice->Show();
        mLoggedUserMenu->Show();
        stopTimer(lock);
        break;
    }
  }
  startIconRefresh();
}

void trayService::startIconRefresh() {
  worker_.Post([this] { updateTrayIcon(); });
}

void trayService::startTimer(const held&) {
  animalTicker.Reset(kAnimationInterval);
  animating = true;
}

void trayService::stopTimer(const held&) {
  animalTicker.Stop();
  animating = false;
}

void trayService::updateTrayIcon() {
  // Refreshes run on tasks of their own; choosing and setting the icon under
  // one hold of mut keeps an older refresh from overwriting a newer one.
  held lock(mut);
  if (!socketConnected.load()) {
    tray_.SetIcon(icons::iconNoDaemon);
    mWyrelinkSocketConnectingMenu->Show();
    return;
  }
  mWyrelinkSocketConnectingMenu->Hide();
  std::span<const uint8_t> icon = icons::iconIdle;
  switch (state) {
    case ipn::State::NoState:
    case ipn::State::InUseOtherUser:
    case ipn::State::NeedsMachineAuth:
    case ipn::State::Stopped:
      stopTimer(lock);
      break;
    case ipn::State::NeedsLogin:
    case ipn::State::Starting:
      startTimer(lock);  // the animation replaces the icon at the first tick
      break;
    case ipn::State::Running:
      stopTimer(lock);
      if (prefs && (!prefs->ExitNodeID.empty() || !prefs->ExitNodeIP.empty())) {
        icon = icons::iconExitNode;
      } else {
        icon = icons::iconConnected;
      }
      break;
  }
  tray_.SetIcon(icon);
}

void trayService::SetPrefs(const std::optional<ipn::Prefs>& p) {
  {
    held lock(mut);
    if (ipn::Equals(prefs ? &*prefs : nullptr, p ? &*p : nullptr)) return;
    prefs = p;  // a deep copy: lists and the login state are values
  }
  updateUI();
}

void trayService::updateMenuCheck(MenuItem* item, bool checked) {
  if (checked) {
    item->Check();
  } else {
    item->Uncheck();
  }
}

void trayService::updateUI() {
  ipn::Prefs p;  // absent preferences read as the zero record
  {
    held lock(mut);
    if (prefs) p = *prefs;
  }
  const auto& routes = p.AdvertiseRoutes;
  // Both ways, so a change made in the window shows here too.
  updateMenuCheck(mRunExitNodeMenu, routes && std::any_of(routes->begin(), routes->end(), isDefaultRoute));
  updateMenuCheck(unattendedMenu, p.ForceDaemon);
  if (!p.LoggedOut && p.Persist) {
    std::string name = p.Persist->LoginName;
    if (!name.empty() && !p.Persist->Provider.empty()) name += "@" + p.Persist->Provider;
    if (!name.empty()) mLoggedUserMenu->SetTitle(name);
  }
  updateMenuCheck(corpDNSMenu, p.CorpDNS);
  updateMenuCheck(acceptRoutesMenu, p.RouteAll);
  updateMenuCheck(shieldsUpMenu, !p.ShieldsUp);  // checked: incoming connections allowed
  updateMenuCheck(startupMenu, desktop_->HasLaunched());
  updateMenuCheck(mAllowLocalNetworkAccessMenu, p.ExitNodeAllowLANAccess);
  if (p.LoggedOut) mLoginMenu->Show();
  mPreferences->Show();
  held lock(mut);
  updateExitNodeMenuCheck(lock);
}

}  // namespace wy::gui
