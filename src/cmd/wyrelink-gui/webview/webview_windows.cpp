// Choosing the engine on Windows: WebView2 where a runtime is installed, unless
// USE_IE_RENDERER asks for the system's legacy engine.

#include <windows.h>

#include "base/fmt.h"
#include "base/os.h"
#include "base/stdlog.h"
#include "cmd/wyrelink-gui/webview/bridge.h"
#include "cmd/wyrelink-gui/webview/frameless_windows.h"
#include "cmd/wyrelink-gui/webview/legacy/web_browser.h"
#include "cmd/wyrelink-gui/webview/view.h"
#include "cmd/wyrelink-gui/webview/webview.h"
#include "cmd/wyrelink-gui/webview/webview2.h"

namespace wy::webview {

namespace {

// The system's own engine, in the legacy embedded-browser window. Its window
// is made by Run; the frameless set-up waits for it like all early work.
std::expected<std::unique_ptr<Interface>, Error> newLegacy(bool debug) {
  auto view = NewWebBrowser(debug, [](const legacy::Settings& s) {
    auto w = legacy::New(s);
    if (!w)
      return decltype(w)(
          std::unexpected(Errorf("%w: the system's legacy engine: %v", ErrNoWebEngine, w.error())));
    return w;
  });
  Interface* w = view.get();
  view->Dispatch([w] { MakeFrameless(static_cast<HWND>(w->Window())); });
  return view;
}

}  // namespace

std::expected<std::unique_ptr<Interface>, Error> New(bool debug) {
  Error err;
  std::string version = WebView2Version(&err);
  stdlog::Printf("webview installed version: %s %v", version, err);
  if (!Getenv("USE_IE_RENDERER").value_or("").empty() || version.empty()) return newLegacy(debug);
  // The bridge answers the page through the web view it belongs to, which
  // exists only once NewWebView2 returns; no message arrives before Run.
  auto target = std::make_shared<Interface*>(nullptr);
  auto bridge = std::make_shared<Bridge>([target](std::string js) {
    if (Interface* w = *target) w->Dispatch([w, js = std::move(js)] { w->Eval(js); });
  });
  auto w = NewWebView2(debug, bridge);
  if (!w) return std::unexpected(w.error());
  *target = w->get();
  return w;
}

namespace detail {

void BringToFront(void* window) {
  HWND h = static_cast<HWND>(window);
  if (!h) return;
  if (IsIconic(h)) {
    ShowWindow(h, SW_RESTORE);
    return;
  }
  // Topmost for a moment, then back among the normal windows: in front of
  // every other window without staying there.
  constexpr UINT kKeep = SWP_NOMOVE | SWP_NOSIZE;
  SetWindowPos(h, HWND_TOPMOST, 0, 0, 0, 0, kKeep);
  SetWindowPos(h, HWND_NOTOPMOST, 0, 0, 0, 0, kKeep);
}

}  // namespace detail

}  // namespace wy::webview
