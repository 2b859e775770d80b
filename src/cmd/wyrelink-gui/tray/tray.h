#pragma once

// The tray menu controller: builds the notification-area menu, keeps it in
// step with the daemon's state, the preferences and the network map, animates
// the icon while connecting, and turns clicks into TrayEvents for the
// application object.
//
//   auto tray = newTray(systrayTray, prefs, {NewTrayDesktop(), logf});
//   Go("tray menu", [&] { tray->Run(ctx, ready); });
//   ready.Recv(ctx);                     // closed once the menu exists
//   tray->UpdateState(ipn::State::Running);

#include <memory>
#include <optional>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "cmd/wyrelink-gui/tray/tray_menu.h"
#include "ipn/prefs.h"
#include "systray/systray.h"
#include "types/logger/logger.h"

namespace wy::gui {

// The desktop services the controller uses.
class TrayDesktop {
 public:
  virtual ~TrayDesktop() = default;
  // Puts text on the clipboard.
  virtual Error SetClipboard(std::string_view text) = 0;
  // Shows a desktop notification without an icon.
  virtual void Notify(std::string_view title, std::string_view message) = 0;
  // Opens an address in the browser.
  virtual void OpenBrowser(std::string_view address) = 0;
  // Whether the autostart entry is registered for this executable.
  virtual bool AutostartEnabled() = 0;
  // Asks a question in a modal box; true only when the answer is Yes.
  virtual bool AskYesNo(std::string_view title, std::string_view message) = 0;
};

// This desktop's services (util::desktop, beeep, launcher).
std::unique_ptr<TrayDesktop> NewTrayDesktop();

struct TrayDeps {
  std::unique_ptr<TrayDesktop> desktop;  // required
  // Where the clicks and the exit-node offers and choices are logged.
  types::logger::Logf logf;
  // Runs the icon animation's ticker and the open-window throttle.
  Clock* clock = &SystemClock();
};

// A controller of tray's menu with a copy of prefs (none stays none); its
// animation timer is stopped and nothing is on screen until Run. tray
// outlives the controller.
std::unique_ptr<TrayMenu> newTray(systray::Tray& tray, const std::optional<ipn::Prefs>& prefs, TrayDeps deps);

}  // namespace wy::gui
