#pragma once

// The WebView2 backend of the web view (Windows only; elsewhere NewWebView2
// is not built). The backend only hosts the control: the bridge (bindings,
// stub scripts, answering the page's calls, replies) stays with the caller,
// which hands the backend two functions:
//
//   auto w = webview::NewWebView2(debug,
//       /*onMessage=*/[bridge](std::string_view json) { bridge->Answer(json); },
//       /*bind=*/[bridge](std::string_view name, webview::Binding fn) {
//         return bridge->Bind(name, std::move(fn));   // stores fn, returns the stub script
//       });
//
// - onMessage gets every string the page passes to window.external.invoke,
//   on the UI thread, while the message loop runs.
// - Interface::Bind(name, fn) calls bind(name, fn); on success it registers the
//   returned stub script to run in every document before the document's own
//   scripts (as Init does), and on failure returns bind's error. It registers
//   nothing else: the stub takes effect from the next navigation on.
//
// The other operations of the interface, on this backend:
//   Dispatch   any thread; runs in call order on the UI thread, through a
//              private window message (so also inside modal loops)
//   Eval       the control's ExecuteScript; UI thread
//   Init       a script for every future document (AddScriptToExecuteOnDocumentCreated)
//   Navigate   any address, "data:text/html," addresses of any length included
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
#include "cmd/wyrelink-gui/lib/renderer/webview/webview.h"

namespace wy::webview {

// Receives what the page passes to window.external.invoke.
using MessageHandler = std::function<void(std::string_view json)>;

// Stores fn under name and returns the stub script that defines the page's
// global function name, or the reason fn cannot be bound.
using BindHook = std::function<std::expected<std::string, Error>(std::string_view name, Binding fn)>;

// The installed WebView2 runtime's version, asked of WebView2Loader.dll beside
// the executable. Empty when the loader or a runtime is missing; *err (when
// err is not null) then says why, and is cleared otherwise.
std::string WebView2Version(Error* err);

// Makes the window and the control on the calling thread, which becomes the UI
// thread (it must run Run, and destroy the object). The user data lives in
// %AppData%\<executable file name>. debug turns the default context menus and
// the developer tools on. Fails with the reason when the loader, the runtime
// or the control is missing or does not start in time.
std::expected<std::unique_ptr<Interface>, Error> NewWebView2(bool debug, MessageHandler onMessage,
                                                             BindHook bind);

}  // namespace wy::webview
