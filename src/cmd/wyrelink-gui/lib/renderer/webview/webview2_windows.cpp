// TEMPORARY STAND-IN, replaced by the WebView2 backend when it lands: reports
// no runtime, so New falls back to the legacy window.

#include "cmd/wyrelink-gui/lib/renderer/webview/webview2.h"

namespace wy::webview {

std::expected<std::string, Error> WebView2Version() { return std::string(); }

std::expected<std::unique_ptr<Interface>, Error> NewWebView2(bool) {
  return std::unexpected(Error::New("webview2: not built in"));
}

}  // namespace wy::webview
