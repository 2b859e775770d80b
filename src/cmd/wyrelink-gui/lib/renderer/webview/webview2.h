#pragma once

// The WebView2 backend of Windows (webview2_windows.cpp).

#include <expected>
#include <memory>
#include <string>

#include "base/error.h"
#include "cmd/wyrelink-gui/lib/renderer/webview/webview.h"

namespace wy::webview {

// The installed WebView2 runtime's version as its loader reports it; empty
// when no runtime is installed.
std::expected<std::string, Error> WebView2Version();

// Makes the WebView2 web view in a new frameless top-level window. debug turns
// on the control's context menus and developer tools.
std::expected<std::unique_ptr<Interface>, Error> NewWebView2(bool debug);

}  // namespace wy::webview
