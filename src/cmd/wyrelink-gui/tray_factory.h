#pragma once

#include <memory>
#include <optional>

#include "cmd/wyrelink-gui/tray_menu.h"

namespace wy::gui {

// The program's tray menu controller.
std::unique_ptr<TrayMenu> newTrayMenu(const std::optional<ipn::Prefs>& prefs);

}  // namespace wy::gui
