#include "cmd/wyrelink-gui/tray_factory.h"

#include "cmd/wyrelink-gui/tray/tray.h"

namespace wy::gui {

std::unique_ptr<TrayMenu> newTrayMenu(const std::optional<ipn::Prefs>& prefs) { return newTray(prefs); }

}  // namespace wy::gui
