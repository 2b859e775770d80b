#pragma once

// What the backend does with the control's events, apart from the control.

#include <windows.h>

#include <optional>
#include <string>

#include "cmd/wyrelink-gui/lib/renderer/webview/webview2_com_windows.h"

namespace wy::webview {

// Grants the page's requests to read the clipboard; leaves the others to the
// control's defaults.
void GrantClipboardRead(wv2::ICoreWebView2PermissionRequestedEventArgs* args);

// The page's message as text, or nullopt when the page posted something other
// than a string.
std::optional<std::string> WebMessageText(wv2::ICoreWebView2WebMessageReceivedEventArgs* args);

}  // namespace wy::webview
