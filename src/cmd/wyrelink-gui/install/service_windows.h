#pragma once

// The service manager's argument for the recovery actions. For *_windows.cpp
// and the Windows tests only.

#include <windows.h>

#include <vector>

#include "cmd/wyrelink-gui/install/install.h"

namespace wy::gui::install {

// SERVICE_FAILURE_ACTIONSW pointing into its own action list; keep it alive
// while the argument is used.
struct FailureActionsArg {
  explicit FailureActionsArg(const Recovery& r);
  FailureActionsArg(const FailureActionsArg&) = delete;
  FailureActionsArg& operator=(const FailureActionsArg&) = delete;

  std::vector<SC_ACTION> actions;
  SERVICE_FAILURE_ACTIONSW info{};
};

// The commands and their service steps (install.h has the command table's view).
Error setupInstallWindows(const std::vector<std::string>& args);
Error setupUninstallWindows(const std::vector<std::string>& args);
Error installSystemDaemonWindows(const std::vector<std::string>& args);
Error uninstallSystemDaemonWindows(const std::vector<std::string>& args);

}  // namespace wy::gui::install
