#pragma once

// Clicks a menu row of a running tray program the way the desktop delivers a
// click: a dbusmenu "clicked" event on the session bus (Linux), WM_COMMAND to
// the tray's window (Windows). Rows are numbered in creation order,
// separators included, from 1.

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"

namespace wy::testing {

inline constexpr uint32_t kOpenGUIRow = 1;

// env: the tray's environment (on Linux it names the session bus). An error
// when the tray has no menu to click yet; a click that arrives while the menu
// is busy may still be dropped, as a user's would be.
Error ClickTrayRow(int pid, uint32_t row, const std::vector<std::string>& env);

}  // namespace wy::testing
