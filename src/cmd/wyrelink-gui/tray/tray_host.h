#pragma once

#include "cmd/wyrelink-gui/tray/tray_menu.h"

namespace wy::gui {

// This desktop's notification area, with the program's menu controller. Made
// once and never destroyed: its message loop and menu may be in use until the
// process ends.
TrayHost& SystemTrayHost();

}  // namespace wy::gui
