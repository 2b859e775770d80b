#include "cmd/wyrelink-gui/install/install.h"

namespace wy::gui::install {

// No service manager here: the rows stay without a function.
CommandFn InstallCommand() { return nullptr; }
CommandFn UninstallCommand() { return nullptr; }

}  // namespace wy::gui::install
