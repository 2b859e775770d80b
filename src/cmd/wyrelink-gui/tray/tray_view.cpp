#include "cmd/wyrelink-gui/tray/tray_view.h"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>

#include "base/select.h"
#include "cmd/wyrelink-gui/icons/icons.h"
#include "cmd/wyrelink-gui/lang/lang.h"
#include "cmd/wyrelink-gui/tray/device_menus.h"
#include "ipn/netaddr.h"
#include "version/version.h"

namespace wy::gui {

using lang::Text;
using lang::Textf;
using systray::MenuItem;

namespace {

// 0.0.0.0/0 or ::/0 in any spelling.
bool isDefaultRoute(std::string_view prefix) {
  auto p = ipn::ParsePrefix(prefix);
  return p && (*p == "0.0.0.0/0" || *p == "::/0");
}

enum class shown : uint8_t { keep, show, hide };
enum class enabled : uint8_t { keep, on, off };

// How a fixed item looks in a state. A change of title or enabled state also
// shows a hidden item, so every disabled item here is a shown one.
struct look {
  shown show = shown::keep;
  enabled enable = enabled::keep;
  std::string_view title;  // a translation key; empty: unchanged
};

constexpr look keep{}, show{shown::show, enabled::keep, ""}, hide{shown::hide, enabled::keep, ""};

// One row per daemon state: the look of each item that follows the state,
// and whether the connecting animation runs. A state without a row changes
// nothing.
struct stateRow {
  ipn::State state;
  look login, connect, disconnect, loggedUser, thisDevice, devices, exitNode;
  bool animate;
};

constexpr look connect{shown::show, enabled::on, "Connect"};
constexpr look connecting{shown::show, enabled::off, "Connecting..."};
constexpr look exitOn{shown::show, enabled::on, ""}, exitOff{shown::show, enabled::off, ""};

constexpr stateRow kStateRows[] = {
    // state, login, connect, disconnect, logged user, this device, devices, exit node, animate
    {ipn::State::NoState, keep, connect, hide, keep, hide, hide, exitOff, false},
    {ipn::State::InUseOtherUser, keep, keep, keep, keep, keep, keep, keep, false},
    {ipn::State::NeedsLogin, show, hide, hide, hide, hide, hide, keep, true},
    {ipn::State::NeedsMachineAuth, hide, hide, hide, show, hide, hide, hide, false},
    {ipn::State::Stopped, keep, connect, hide, keep, hide, keep, exitOff, false},
    {ipn::State::Starting, keep, connecting, show, keep, hide, hide, hide, true},
    {ipn::State::Running, hide, hide, show, show, show, keep, exitOn, false},
};

const stateRow* rowOf(ipn::State s) {
  auto it = std::find_if(std::begin(kStateRows), std::end(kStateRows),
                         [s](const stateRow& r) { return r.state == s; });
  return it == std::end(kStateRows) ? nullptr : it;
}

void apply(MenuItem* item, const look& l) {
  if (!l.title.empty()) item->SetTitle(Text(l.title));
  if (l.enable == enabled::on) item->Enable();
  if (l.enable == enabled::off) item->Disable();
  if (l.show == shown::show) item->Show();
  if (l.show == shown::hide) item->Hide();
}

}  // namespace

trayView::trayView(systray::Tray& tray, menuItems& items, trayLock& lock, TrayDesktop& desktop,
                   deviceMenus& devices, Executor& worker, Clock& clock)
    : tray_(tray),
      items_(items),
      lock_(lock),
      desktop_(desktop),
      devices_(devices),
      worker_(worker),
      animalTicker(NewTicker(kAnimationInterval, clock)) {
  animalTicker.Stop();  // before anything can tick
}

trayView::~trayView() { animalTicker.Stop(); }

void trayView::Build() {
  tray_.SetIcon(icons::iconNoDaemon);
  tray_.SetTooltip(Textf("Wyrelink tray tooltips %s", version::Short()));

  menuItems& m = items_;
  m.mOpenGUIMenu = tray_.AddMenuItem(Text("Open GUI"), "");
  m.mWyrelinkSocketConnectingMenu = tray_.AddMenuItem(Text("Wyrelink service connecting"), "");
  m.mWyrelinkSocketConnectingMenu->Disable();
  m.mLoginMenu = tray_.AddMenuItem(Text("Log in..."), "");
  m.mConnectMenu = tray_.AddMenuItem(Text("Connect"), "");
  m.mDisconnectMenu = tray_.AddMenuItem(Text("Disconnect"), "");
  tray_.AddSeparator();
  m.mLoginMenu->Hide();
  m.mConnectMenu->Hide();
  m.mDisconnectMenu->Hide();
  tray_.AddSeparator();  // two separators always stand together

  m.mLoggedUserMenu = tray_.AddMenuItem("Logged User", "");
  m.mLoginDifferent = m.mLoggedUserMenu->AddSubMenuItem(Text("Log in to a different account"), "");
  m.mLogoutMenu = m.mLoggedUserMenu->AddSubMenuItem(Text("Log out"), "");
  m.mLoggedUserMenu->Hide();
  tray_.AddSeparator();

  m.mThisDevice = tray_.AddMenuItem(Text("This device"), "");
  m.mThisDevice->Hide();
  m.mNetworkDevicesMenu = tray_.AddMenuItem(Text("Network Devices"), "");
  m.mNetworkDevicesMenu->Hide();
  tray_.AddSeparator();

  m.mExitNodeMenu = tray_.AddMenuItem(Textf("Exit Node"), "");
  m.mPreferences = tray_.AddMenuItem(Text("Preferences"), "");
  m.mAdminConsole = tray_.AddMenuItem(Text("Admin Console..."), "");
  m.mVersionMenu = tray_.AddMenuItem(Textf("Version %s", version::Short()), "");

  m.mRunExitNodeMenu = m.mExitNodeMenu->AddSubMenuItemCheckbox(Textf("Run exit node"), "", false);
  m.mAllowLocalNetworkAccessMenu =
      m.mExitNodeMenu->AddSubMenuItemCheckbox(Textf("Allow local network access"), "", false);
  m.mExitNodeMenu->AddSubMenuItem(Textf("Select exit nodes"), "")->Disable();
  m.mNoneExitNodeMenu = m.mExitNodeMenu->AddSubMenuItem(Textf("None"), "");

  m.shieldsUpMenu = m.mPreferences->AddSubMenuItem(Text("Allow incoming connections"), "");
  m.corpDNSMenu = m.mPreferences->AddSubMenuItem(Text("Use Wyrelink DNS Setting"), "");
  m.acceptRoutesMenu = m.mPreferences->AddSubMenuItem(Text("Use Wyrelink subnets"), "");
  m.startupMenu = m.mPreferences->AddSubMenuItem(Text("Start on login"), "");
  m.unattendedMenu = m.mPreferences->AddSubMenuItemCheckbox(Text("Run unattended"), "", false);

  tray_.AddSeparator();
  m.mExit = tray_.AddMenuItem(Text("Exit"), "");
}

void trayView::runAnimation(const Context& ctx) {
  const std::array<std::span<const uint8_t>, 2> frames = {icons::iconFrameA, icons::iconFrameB};
  size_t index = 0;
  while (Select(RecvCase(animalTicker.C()), DoneCase(ctx)) == 0) {
    // Under mut, so a tick taken just before the timer stopped cannot paint
    // over the icon that stopping it chose.
    trayLock::held lock(lock_);
    if (!animating) continue;
    tray_.SetIcon(frames[index]);
    index = (index + 1) % frames.size();
  }
}

void trayView::SocketConnected(bool connected) {
  if (!socketConnected.exchange(connected)) return;  // the next state refreshes the icon
  updateTrayIcon();
  if (!connected) UpdateState(ipn::State::NoState);
}

void trayView::UpdateState(ipn::State s) {
  {
    trayLock::held lock(lock_);
    state = s;
    if (const stateRow* row = rowOf(s)) {
      const std::pair<MenuItem*, const look&> cells[] = {
          {items_.mLoginMenu, row->login},           {items_.mConnectMenu, row->connect},
          {items_.mDisconnectMenu, row->disconnect}, {items_.mLoggedUserMenu, row->loggedUser},
          {items_.mThisDevice, row->thisDevice},     {items_.mNetworkDevicesMenu, row->devices},
          {items_.mExitNodeMenu, row->exitNode},
      };
      for (const auto& [item, l] : cells) apply(item, l);
      if (row->animate) {
        startTimer(lock);
      } else {
        stopTimer(lock);
      }
    }
  }
  startIconRefresh();
}

void trayView::startIconRefresh() {
  worker_.Post([this] { updateTrayIcon(); });
}

void trayView::startTimer(const trayLock::held&) {
  animalTicker.Reset(kAnimationInterval);
  animating = true;
}

void trayView::stopTimer(const trayLock::held&) {
  animalTicker.Stop();
  animating = false;
}

void trayView::updateTrayIcon() {
  // Refreshes run on the worker, and on the caller of SocketConnected;
  // choosing and setting the icon under one hold of mut keeps an older
  // refresh from painting over a newer one.
  trayLock::held lock(lock_);
  if (!socketConnected.load()) {
    tray_.SetIcon(icons::iconNoDaemon);
    items_.mWyrelinkSocketConnectingMenu->Show();
    return;
  }
  items_.mWyrelinkSocketConnectingMenu->Hide();
  std::span<const uint8_t> icon = icons::iconIdle;  // while animating, until the first tick
  if (const stateRow* row = rowOf(state)) {
    if (row->animate) {
      startTimer(lock);
    } else {
      stopTimer(lock);
    }
  }
  if (state == ipn::State::Running) {
    const auto& p = lock.prefs();
    icon =
        p && (!p->ExitNodeID.empty() || !p->ExitNodeIP.empty()) ? icons::iconExitNode : icons::iconConnected;
  }
  tray_.SetIcon(icon);
}

void trayView::SetPrefs(const std::optional<ipn::Prefs>& p) {
  {
    trayLock::held lock(lock_);
    auto& prefs = lock.prefs();
    if (ipn::Equals(prefs ? &*prefs : nullptr, p ? &*p : nullptr)) return;
    prefs = p;  // a deep copy: lists and the login state are values
  }
  updateUI();
}

void trayView::updateMenuCheck(MenuItem* item, bool checked) {
  if (checked) {
    item->Check();
  } else {
    item->Uncheck();
  }
}

void trayView::updateUI() {
  ipn::Prefs p;  // absent preferences read as the zero record
  {
    trayLock::held lock(lock_);
    if (lock.prefs()) p = *lock.prefs();
  }
  const menuItems& m = items_;
  const auto& routes = p.AdvertiseRoutes;
  // Both ways, so a change made in the window shows here too.
  updateMenuCheck(m.mRunExitNodeMenu, routes && std::any_of(routes->begin(), routes->end(), isDefaultRoute));
  updateMenuCheck(m.unattendedMenu, p.ForceDaemon);
  if (!p.LoggedOut && p.Persist) {
    std::string name = p.Persist->LoginName;
    if (!name.empty() && !p.Persist->Provider.empty()) name += "@" + p.Persist->Provider;
    if (!name.empty()) m.mLoggedUserMenu->SetTitle(name);
  }
  updateMenuCheck(m.corpDNSMenu, p.CorpDNS);
  updateMenuCheck(m.acceptRoutesMenu, p.RouteAll);
  updateMenuCheck(m.shieldsUpMenu, !p.ShieldsUp);  // checked: incoming connections allowed
  updateMenuCheck(m.startupMenu, desktop_.AutostartEnabled());
  updateMenuCheck(m.mAllowLocalNetworkAccessMenu, p.ExitNodeAllowLANAccess);
  if (p.LoggedOut) m.mLoginMenu->Show();
  m.mPreferences->Show();
  trayLock::held lock(lock_);
  devices_.updateExitNodeMenuCheck(lock);
}

}  // namespace wy::gui
