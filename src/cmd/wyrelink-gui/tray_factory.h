#pragma once

#include "cmd/wyrelink-gui/app/app.h"

namespace wy::gui {

// The desktop's notification area with the program's menu controller.
TrayHost& SystemTrayHost();

}  // namespace wy::gui
