#include "cmd/wyrelink-gui/tray_factory.h"

#include "cmd/wyrelink-gui/tray/tray.h"

namespace wy::gui {

systray::Tray& systemTray() {
  static systray::Tray* tray = new systray::Tray(systray::NewNative());
  return *tray;
}

std::unique_ptr<TrayMenu> newTrayMenu(systray::Tray& tray, const std::optional<ipn::Prefs>& prefs) {
  return newTray(tray, prefs, TrayDeps{NewTrayDesktop()});
}

}  // namespace wy::gui
