#pragma once

// The WebView2 backend of the web view (Windows only; elsewhere NewWebView2
// is not built). The backend hosts the control; the bridge (bindings, stub
// scripts, answers, replies, the page's origin) is the caller's, whose reply
// function reaches the web view made here:
//
//   auto bridge = std::make_shared<webview::Bridge>(reply);
//   auto w = webview::NewWebView2(debug, bridge);
//
// - Every string the page passes to window.external.invoke goes to
//   bridge->Handle with the address of the document that sent it (the web
//   message's Source), on the UI thread, while the message loop runs.
// - Every navigation of the page and its frames asks bridge->AllowNavigation
//   (NavigationStarting, FrameNavigationStarting) and is cancelled when
//   refused; every new window is refused (NewWindowRequested, handled
//   without a window) and its address handed to bridge->RefuseNewWindow.
// - Interface::Bind(name, fn) calls bridge->Bind; on success it registers the
//   returned stub script to run in every document before the document's own
//   scripts (as Init does), and on failure returns the error. It registers
//   nothing else: the stub takes effect from the next navigation on.
//
// The other operations of the interface, on this backend:
//   Dispatch   any thread; runs in call order on the UI thread, through a
//              private window message (so also inside modal loops)
//   Eval       the control's ExecuteScript; UI thread
//   Init       a script for every future document (AddScriptToExecuteOnDocumentCreated)
//   Navigate   any address, "data:text/html," addresses of any length
//              included; it becomes the bridge's home
//   SetOpener  the bridge's opener
//   Run        shows the window, runs the message loop until WM_QUIT
//   SetSize    width and height are the client size of a normal framed window;
//              kFixed removes the sizing frame and the maximize box, kMin and
//              kMax bound the user's resizing
//   Terminate  ends the message loop (from any thread)
//   Destroy    does nothing: the process ends right after
//   Window     the top-level HWND
//
// The window is frameless (own resize borders and drag strip): the set-up is
// dispatched by NewWebView2, so it runs once Run's loop starts.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "cmd/wyrelink-gui/webview/bridge.h"
#include "cmd/wyrelink-gui/webview/webview.h"

namespace wy::webview {

// The installed WebView2 runtime's version, asked of WebView2Loader.dll beside
// the executable. Empty when the loader or a runtime is missing; *err (when
// err is not null) then says why, and is cleared otherwise.
std::string WebView2Version(Error* err);

// Makes the window and the control on the calling thread, which becomes the UI
// thread (it must run Run, and destroy the object). The user data lives in
// %AppData%\<executable file name>. debug turns the default context menus and
// the developer tools on. Fails with the reason when the loader, the runtime
// or the control is missing or does not start in time.
std::expected<std::unique_ptr<Interface>, Error> NewWebView2(bool debug, std::shared_ptr<Bridge> bridge);

}  // namespace wy::webview
