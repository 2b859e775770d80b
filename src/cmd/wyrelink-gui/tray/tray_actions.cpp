#include "cmd/wyrelink-gui/tray/tray_actions.h"

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "base/select.h"
#include "base/timer.h"
#include "cmd/wyrelink-gui/lang/lang.h"
#include "ipn/settings.h"
#include "util/desktop/desktop.h"

namespace wy::gui {

using lang::Text;
using systray::MenuItem;

trayActions::trayActions(systray::Tray& tray, const menuItems& items, trayLock& lock, TrayDesktop& desktop,
                         trayView& view, deviceMenus& devices, Clock& clock, types::logger::Logf logf)
    : tray_(tray),
      items_(items),
      lock_(lock),
      desktop_(desktop),
      view_(view),
      devices_(devices),
      clock_(clock),
      logf_(std::move(logf)) {}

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

void trayActions::clickLoop(const Context& ctx) {
  Chan<std::monostate> throttle(1);  // a token per open-window request of the last 500 ms
  auto send = [&](auto set) {
    TrayEvent ev;
    set(ev);
    sendEvent(ctx, std::move(ev));
  };
  const std::array routes = {
      Route{items_.mOpenGUIMenu, "mOpenGUIMenu clicked", [&] { onOpenGUI(ctx, throttle); }},
      Route{items_.mLoginMenu, "mLoginMenu clicked", [&] { onLoginMenuClicked(ctx); }},
      Route{items_.mConnectMenu, "mConnect clicked",
            [&] {
              items_.mConnectMenu->SetTitle(Text("Connecting..."));
              items_.mConnectMenu->Disable();
              onConnectMenuClicked(ctx);
            }},
      Route{items_.mDisconnectMenu, "mDisconnect clicked", [&] { onDisconnectMenuClicked(ctx); }},
      Route{items_.mLoginDifferent, "mLoginDifferent clicked",
            [&] { send([](TrayEvent& ev) { ev.LoginDifferent = true; }); }},
      Route{items_.mLogoutMenu, "mLogoutMenu clicked",
            [&] { send([](TrayEvent& ev) { ev.LogoutSet = true; }); }},
      Route{items_.mThisDevice, "mThisDevice clicked", [&] { devices_.copyThisDeviceIp(); }},
      Route{items_.mAdminConsole, "mAdminConsole clicked", [&] { openAdminConsole(); }},
      Route{items_.mRunExitNodeMenu, "mRunExitNode clicked", [&] { onRunExitNodeMenuClicked(ctx); }},
      Route{items_.mAllowLocalNetworkAccessMenu, "",
            [&] {
              flipPref(ctx, items_.mAllowLocalNetworkAccessMenu, &ipn::Prefs::ExitNodeAllowLANAccess,
                       &ipn::MaskedPrefs::ExitNodeAllowLANAccessSet);
            }},
      Route{items_.mNoneExitNodeMenu, "mNoneExitNodeMenu clicked",
            [&] {
              if (!items_.mNoneExitNodeMenu->Checked()) updateExitNodeID(ctx, "");
            }},
      Route{items_.shieldsUpMenu, "shieldsUpMenu clicked", [&] { onShieldUpMenuClicked(ctx); }},
      Route{items_.corpDNSMenu, "corpDNSMenu clicked",
            [&] { flipPref(ctx, items_.corpDNSMenu, &ipn::Prefs::CorpDNS, &ipn::MaskedPrefs::CorpDNSSet); }},
      Route{items_.acceptRoutesMenu, "acceptRoutesMenu clicked",
            [&] {
              flipPref(ctx, items_.acceptRoutesMenu, &ipn::Prefs::RouteAll, &ipn::MaskedPrefs::RouteAllSet);
            }},
      Route{items_.startupMenu, "startupMenu clicked", [&] { onStartupMenuClicked(ctx); }},
      Route{items_.unattendedMenu, "unattendedMenu clicked", [&] { onUnattendedMenuClicked(ctx); }},
      Route{items_.mExit, "mExit clicked", [&] { send([](TrayEvent& ev) { ev.ExitSet = true; }); }},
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
    if (!r.log.empty()) logf_(r.log);
    r.handle();
  }
}

void trayActions::onOpenGUI(const Context& ctx, Chan<std::monostate>& throttle) {
  if (!throttle.TrySend(std::monostate{})) {
    logf_("openGUI throttle limited");
    return;
  }
  AfterFunc(
      kOpenGUIThrottle, [throttle] { throttle.TryRecv(); }, clock_);
  TrayEvent ev;
  ev.OpenGUI = true;
  sendEvent(ctx, std::move(ev));
}

Error trayActions::sendEvent(const Context& ctx, TrayEvent ev) { return events.Send(ctx, std::move(ev)); }

Error trayActions::sendEdit(const Context& ctx, std::shared_ptr<const ipn::MaskedPrefs> edit) {
  TrayEvent ev;
  ev.MaskedPrefs = std::move(edit);
  return sendEvent(ctx, std::move(ev));
}

void trayActions::onLoginMenuClicked(const Context& ctx) {
  items_.mLoginMenu->Disable();
  TrayEvent ev;
  ev.Login = true;
  sendEvent(ctx, std::move(ev));
  items_.mLoginMenu->Enable();
}

// The tray's copy changes under mut, then the edit is sent with mut
// released: the event loop that drains the queue may itself be waiting for
// mut, so holding it across a send into a full queue would deadlock. A
// refresh slipping in between reads the already changed copy.
template <class T>
void trayActions::switchPref(const Context& ctx, T ipn::Prefs::*field, bool ipn::MaskedPrefs::*set, T value,
                             MenuItem* mark, bool checked) {
  {
    trayLock::held lock(lock_);
    if (auto& prefs = lock.prefs()) (*prefs).*field = value;
  }
  auto edit = std::make_shared<ipn::MaskedPrefs>();
  edit->Prefs.*field = std::move(value);
  (*edit).*set = true;
  sendEdit(ctx, std::move(edit));
  if (mark) trayView::updateMenuCheck(mark, checked);
}

void trayActions::flipPref(const Context& ctx, MenuItem* item, bool ipn::Prefs::*field,
                           bool ipn::MaskedPrefs::*set) {
  const bool on = !item->Checked();
  switchPref(ctx, field, set, on, item, on);
}

void trayActions::onConnectMenuClicked(const Context& ctx) {
  switchPref(ctx, &ipn::Prefs::WantRunning, &ipn::MaskedPrefs::WantRunningSet, true);
}

void trayActions::onDisconnectMenuClicked(const Context& ctx) {
  switchPref(ctx, &ipn::Prefs::WantRunning, &ipn::MaskedPrefs::WantRunningSet, false);
}

void trayActions::onShieldUpMenuClicked(const Context& ctx) {
  // Checked means shields down, so the click raises them, and the other way round.
  const bool check = items_.shieldsUpMenu->Checked();
  switchPref(ctx, &ipn::Prefs::ShieldsUp, &ipn::MaskedPrefs::ShieldsUpSet, check);
  logf_("shileup to %t", !check);
  trayView::updateMenuCheck(items_.shieldsUpMenu, !check);
}

void trayActions::onRunExitNodeMenuClicked(const Context& ctx) {
  const bool check = items_.mRunExitNodeMenu->Checked();
  if (!check && !desktop_.AskYesNo(Text("Run exit node?"), Text("Run exit node confirm message"))) return;
  // Off clears every advertised route, not only the two default ones.
  std::vector<std::string> routes;
  if (!check) routes = {"0.0.0.0/0", "::/0"};
  switchPref(ctx, &ipn::Prefs::AdvertiseRoutes, &ipn::MaskedPrefs::AdvertiseRoutesSet,
             std::optional<std::vector<std::string>>(std::move(routes)), items_.mRunExitNodeMenu, !check);
}

void trayActions::onStartupMenuClicked(const Context& ctx) {
  const bool on = !items_.startupMenu->Checked();
  TrayEvent ev;
  ev.Autostartup = on;
  ev.AutostartupSet = true;
  sendEvent(ctx, std::move(ev));
  trayView::updateMenuCheck(items_.startupMenu, on);
}

void trayActions::onUnattendedMenuClicked(const Context& ctx) {
  const bool check = items_.unattendedMenu->Checked();
  if (!check && !desktop_.AskYesNo(Text("Run unattended?"), Text("Confirm unattended mode"))) return;
  // The tray's copy waits for the daemon's answer.
  auto edit = std::make_shared<ipn::MaskedPrefs>();
  edit->Prefs.ForceDaemon = !check;
  edit->ForceDaemonSet = true;
  sendEdit(ctx, std::move(edit));
  trayView::updateMenuCheck(items_.unattendedMenu, !check);
}

void trayActions::updateExitNodeID(const Context& ctx, const std::string& id) {
  {
    trayLock::held lock(lock_);
    if (auto& prefs = lock.prefs()) prefs->ExitNodeID = id;
    devices_.updateExitNodeMenuCheck(lock);
  }
  auto edit = std::make_shared<ipn::MaskedPrefs>();
  edit->Prefs.ExitNodeID = id;
  edit->ExitNodeIDSet = true;
  sendEdit(ctx, std::move(edit));
  view_.startIconRefresh();
}

void trayActions::openAdminConsole() {
  desktop_.OpenBrowser(std::string(ipn::settings::kAdminPageURL) +
                       std::string(ipn::settings::kAdminMachineListPath));
}

}  // namespace wy::gui
