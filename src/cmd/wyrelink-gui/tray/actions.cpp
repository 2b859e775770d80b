// What the menu's items do once a click has been routed: preference switches
// with their confirmations, connect and disconnect, login and the admin
// console. Each runs on the Run task, one at a time.
//
// A preference switch changes the tray's copy under mut, then sends the edit
// with mut released: the event loop that drains the queue may itself be
// waiting for mut, so holding it across a send into a full queue would
// deadlock. A refresh slipping in between reads the already changed copy.

#include <string>
#include <vector>

#include "base/stdlog.h"
#include "cmd/wyrelink-gui/lang/lang.h"
#include "cmd/wyrelink-gui/tray/tray_service.h"
#include "ipn/settings.h"
#include "util/desktop/desktop.h"

namespace wy::gui {

using lang::Text;

namespace {

constexpr std::string_view kAdminConsoleMachines = "/#/machine?tab=machineList";

}  // namespace

void trayService::onLoginMenuClicked(const Context& ctx) {
  mLoginMenu->Disable();
  TrayEvent ev;
  ev.Login = true;
  sendEvent(ctx, std::move(ev));
  mLoginMenu->Enable();
}

void trayService::onConnectMenuClicked(const Context& ctx) {
  {
    std::lock_guard lock(mut);
    if (prefs) prefs->WantRunning = true;
  }
  ipn::MaskedPrefs edit;
  edit.Prefs.WantRunning = true;
  edit.WantRunningSet = true;
  sendEdit(ctx, std::move(edit));
}

void trayService::onDisconnectMenuClicked(const Context& ctx) {
  {
    std::lock_guard lock(mut);
    if (prefs) prefs->WantRunning = false;
  }
  ipn::MaskedPrefs edit;
  edit.Prefs.WantRunning = false;
  edit.WantRunningSet = true;
  sendEdit(ctx, std::move(edit));
}

void trayService::onShieldUpMenuClicked(const Context& ctx) {
  // Checked means shields down, so the click raises them, and the other way round.
  const bool check = shieldsUpMenu->Checked();
  {
    std::lock_guard lock(mut);
    if (prefs) prefs->ShieldsUp = check;
  }
  ipn::MaskedPrefs edit;
  edit.Prefs.ShieldsUp = check;
  edit.ShieldsUpSet = true;
  sendEdit(ctx, std::move(edit));
  stdlog::Printf("shileup to %t", !check);
  updateMenuCheck(shieldsUpMenu, !check);
}

void trayService::onCorpDNSMenuClicked(const Context& ctx) {
  const bool on = !corpDNSMenu->Checked();
  {
    std::lock_guard lock(mut);
    if (prefs) prefs->CorpDNS = on;
  }
  ipn::MaskedPrefs edit;
  edit.Prefs.CorpDNS = on;
  edit.CorpDNSSet = true;
  sendEdit(ctx, std::move(edit));
  updateMenuCheck(corpDNSMenu, on);
}

void trayService::onAcceptRoutesMenuClicked(const Context& ctx) {
  const bool on = !acceptRoutesMenu->Checked();
  {
    std::lock_guard lock(mut);
    if (prefs) prefs->RouteAll = on;
  }
  ipn::MaskedPrefs edit;
  edit.Prefs.RouteAll = on;
  edit.RouteAllSet = true;
  sendEdit(ctx, std::move(edit));
  updateMenuCheck(acceptRoutesMenu, on);
}

void trayService::onmAllowLocalNetworkAccessMenuClicked(const Context& ctx) {
  const bool on = !mAllowLocalNetworkAccessMenu->Checked();
  {
    std::lock_guard lock(mut);
    if (prefs) prefs->ExitNodeAllowLANAccess = on;
  }
  ipn::MaskedPrefs edit;
  edit.Prefs.ExitNodeAllowLANAccess = on;
  edit.ExitNodeAllowLANAccessSet = true;
  sendEdit(ctx, std::move(edit));
  updateMenuCheck(mAllowLocalNetworkAccessMenu, on);
}

void trayService::onRunExitNodeMenuClicked(const Context& ctx) {
  const bool check = mRunExitNodeMenu->Checked();
  if (!check && !util::desktop::AskYesNo(Text("Run exit node?"), Text("Run exit node confirm message")))
    return;
  // Off clears every advertised route, not only the two default ones.
  std::vector<std::string> routes;
  if (!check) routes = {"0.0.0.0/0", "::/0"};
  {
    std::lock_guard lock(mut);
    if (prefs) prefs->AdvertiseRoutes = routes;
  }
  ipn::MaskedPrefs edit;
  edit.Prefs.AdvertiseRoutes = std::move(routes);
  edit.AdvertiseRoutesSet = true;
  sendEdit(ctx, std::move(edit));
  updateMenuCheck(mRunExitNodeMenu, !check);
}

void trayService::onStartupMenuClicked(const Context& ctx) {
  const bool on = !startupMenu->Checked();
  TrayEvent ev;
  ev.Autostartup = on;
  ev.AutostartupSet = true;
  sendEvent(ctx, std::move(ev));
  updateMenuCheck(startupMenu, on);
}

void trayService::onUnattendedMenuClicked(const Context& ctx) {
  const bool check = unattendedMenu->Checked();
  if (!check && !util::desktop::AskYesNo(Text("Run unattended?"), Text("Confirm unattended mode"))) return;
  ipn::MaskedPrefs edit;
  edit.Prefs.ForceDaemon = !check;
  edit.ForceDaemonSet = true;
  sendEdit(ctx, std::move(edit));
  updateMenuCheck(unattendedMenu, !check);
}

void trayService::openAdminConsole() {
  deps_.openBrowser(std::string(ipn::settings::kAdminPageURL) + std::string(kAdminConsoleMachines));
}

}  // namespace wy::gui
