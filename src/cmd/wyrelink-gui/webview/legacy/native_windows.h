#pragma once

// The native half of the legacy window, for its tests: windows can be made
// without the WebBrowser control, which is all a machine without an HTML
// engine (Wine without Gecko) can show.

#include <windows.h>

#include <expected>
#include <memory>

#include "base/error.h"
#include "cmd/wyrelink-gui/webview/legacy/legacy.h"

namespace wy::webview::legacy {

enum class Control {
  kWebBrowser,  // the system's engine: what legacy::New makes
  kNone,        // an empty window: no page, every Eval fails
};

std::expected<std::unique_ptr<Window>, Error> NewWindow(const Settings& s, Control control);

// The registry key and value that make the engine use its newest document
// mode for this program.
inline constexpr wchar_t kEmulationKey[] =
    L"Software\\Microsoft\\Internet Explorer\\Main\\FeatureControl\\FEATURE_BROWSER_EMULATION";
inline constexpr DWORD kEmulationMode = 11000;

// The window message that carries dispatched work.
inline constexpr UINT kDispatchMessage = WM_APP + 1;

}  // namespace wy::webview::legacy
