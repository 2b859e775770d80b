#pragma once

#include <memory>
#include <optional>

#include "cmd/wyrelink-gui/tray_menu.h"
#include "systray/systray.h"

namespace wy::gui {

// The process's notification area on this platform. Never destroyed: its
// message loop and menu may be in use until the process ends.
systray::Tray& systemTray();

// The program's tray menu controller of tray, on this desktop.
std::unique_ptr<TrayMenu> newTrayMenu(systray::Tray& tray, const std::optional<ipn::Prefs>& prefs);

}  // namespace wy::gui
