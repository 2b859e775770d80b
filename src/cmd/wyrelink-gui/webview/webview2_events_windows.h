#pragma once

// What the backend does with the control's events, apart from the control.

#include <windows.h>

#include <optional>
#include <string>

#include "cmd/wyrelink-gui/webview/bridge.h"
#include "cmd/wyrelink-gui/webview/webview2_com_windows.h"

namespace wy::webview {

// Grants the page's requests to read the clipboard; leaves the others to the
// control's defaults.
void GrantClipboardRead(wv2::ICoreWebView2PermissionRequestedEventArgs* args);

// The page's message as text, or nullopt when the page posted something other
// than a string.
std::optional<std::string> WebMessageText(wv2::ICoreWebView2WebMessageReceivedEventArgs* args);

// Hands the page's message to the bridge with the address of the document
// that sent it; a message that is not a string is no call.
void AnswerWebMessage(wv2::ICoreWebView2WebMessageReceivedEventArgs* args, Bridge& bridge);

// Cancels a navigation of the page or one of its frames that the bridge
// refuses (an address that cannot be read included). Only a navigation the
// user started, not a redirect, counts as the user's.
void DecideNavigation(wv2::ICoreWebView2NavigationStartingEventArgs* args, Bridge& bridge);

// Handles every new-window request without giving it a window, so the control
// makes none (window.open returns null); the bridge decides about the address.
void RefuseNewWindow(wv2::ICoreWebView2NewWindowRequestedEventArgs* args, Bridge& bridge);

}  // namespace wy::webview
