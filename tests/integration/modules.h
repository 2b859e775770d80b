#pragma once

// The shared libraries another process has loaded, and which of them are a
// web engine: the tray process must have none (only the window process loads
// one).

#include <expected>
#include <string>
#include <vector>

#include "base/error.h"

namespace wy::testing {

// The full paths of the process's loaded modules (Linux: mapped files).
std::expected<std::vector<std::string>, Error> LoadedModules(int pid);

// The paths among modules that belong to a web engine (WebKitGTK with its
// JavaScriptCore and GStreamer; WebView2's loader; MSHTML and its frame).
std::vector<std::string> WebEngineModules(const std::vector<std::string>& modules);

// The paths among modules that belong to the desktop toolkit the tray loads
// only when a box or the clipboard is first wanted (Linux: GTK; Windows: none).
std::vector<std::string> LateToolkitModules(const std::vector<std::string>& modules);

}  // namespace wy::testing
