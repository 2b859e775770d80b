#pragma once

// The tray menu controller: builds the notification-area menu, keeps it in
// step with the daemon's state, the preferences and the network map, animates
// the icon while connecting, and turns clicks into TrayEvents for the
// application object.
//
//   auto tray = newTray(prefs);          // TrayDeps{} for the real desktop
//   Go("tray menu", [&] { tray->Run(ctx, ready); });
//   ready.Recv(ctx);                     // closed once the menu exists
//   tray->UpdateState(ipn::State::Running);

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"
#include "cmd/wyrelink-gui/tray_menu.h"
#include "ipn/prefs.h"

namespace wy::gui {

// What the controller needs from the desktop; every empty member means the
// real service.
struct TrayDeps {
  // Runs the icon animation's ticker and the open-window throttle.
  Clock* clock = &SystemClock();
  // Puts text on the clipboard (util::desktop::SetClipboardText).
  std::function<Error(std::string_view text)> setClipboard;
  // Shows a desktop notification (beeep::Notify without an icon).
  std::function<void(std::string_view title, std::string_view message)> notify;
  // Opens an address in the browser (util::desktop::openBrowser).
  std::function<void(std::string_view address)> openBrowser;
  // Whether the autostart entry is registered (launcher::HasLaunched).
  std::function<bool()> hasLaunched;
};

// A controller with a copy of prefs (none stays none); its animation timer is
// stopped and nothing is on screen until Run.
std::unique_ptr<TrayMenu> newTray(const std::optional<ipn::Prefs>& prefs, TrayDeps deps = {});

}  // namespace wy::gui
