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
using systray::MenuItem;

void trayService::onLoginMenuClicked(const Context& ctx) {
  mLoginMenu->Disable();
  TrayEvent ev;
  ev.Login = true;
  sendEvent(ctx, std::move(ev));
  mLoginMenu->Enable();
}

template <class T>
void trayService::switchPref(const Context& ctx, T ipn::Prefs::*field, bool ipn::MaskedPrefs::*set, T value,
                             MenuItem* mark, bool checked) {
  {
    held lock(mut);
    if (prefs) (*prefs).*field = value;
  }
  auto edit = std::make_shared<ipn::MaskedPrefs>();
  edit->Prefs.*field = std::move(value);
  (*edit).*set = true;
  sendEdit(ctx, std::move(edit));
  if (mark) updateMenuCheck(mark, checked);
}

void trayService::flipPref(const Context& ctx, MenuItem* item, bool ipn::Prefs::*field,
                           bool ipn::MaskedPrefs::*set) {
  const bool on = !item->Checked();
  switchPref(ctx, field, set, on, item, on);
}

void trayService::onConnectMenuClicked(const Context& ctx) {
  switchPref(ctx, &ipn::Prefs::WantRunning, &ipn::MaskedPrefs::WantRunningSet, true);
}

void trayService::onDisconnectMenuClicked(const Context& ctx) {
  switchPref(ctx, &ipn::Prefs::WantRunning, &ipn::MaskedPrefs::WantRunningSet, false);
}

void trayService::onShieldUpMenuClicked(const Context& ctx) {
  // Checked means shields down, so the click raises them, and the other way round.
  const bool check = shieldsUpMenu->Checked();
  switchPref(ctx, &ipn::Prefs::ShieldsUp, &ipn::MaskedPrefs::ShieldsUpSet, check);
  stdlog::Printf("shileup to %t", !check);
  updateMenuCheck(shieldsUpMenu, !check);
}

void trayService::onRunExitNodeMenuClicked(const Context& ctx) {
  const bool check = mRunExitNodeMenu->Checked();
  if (!check && !desktop_->AskYesNo(Text("Run exit node?"), Text("Run exit node confirm message"))) return;
  // Off clears every advertised route, not only the two default ones.
  std::vector<std::string> routes;
  if (!check) routes = {"0.0.0.0/0", "::/0"};
  switchPref(ctx, &ipn::Prefs::AdvertiseRoutes, &ipn::MaskedPrefs::AdvertiseRoutesSet,
             std::optional<std::vector<std::string>>(std::move(routes)), mRunExitNodeMenu, !check);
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
  if (!check && !desktop_->AskYesNo(Text("Run unattended?"), Text("Confirm unattended mode"))) return;
  // The tray's copy waits for the daemon's answer.
  auto edit = std::make_shared<ipn::MaskedPrefs>();
  edit->Prefs.ForceDaemon = !check;
  edit->ForceDaemonSet = true;
  sendEdit(ctx, std::move(edit));
  updateMenuCheck(unattendedMenu, !check);
}

void trayService::openAdminConsole() {
  desktop_->OpenBrowser(std::string(ipn::settings::kAdminPageURL) +
                        std::string(ipn::settings::kAdminMachineListPath));
}

}  // namespace wy::gui
