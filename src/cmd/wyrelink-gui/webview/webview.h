#pragma once

// The window process's web view: one window showing a web page, whatever
// engine draws it, and the bridge between the page's script and the host.
//
//   auto w = webview::New(debug);                 // WebKitGTK, WebView2 or the legacy window
//   webview::WebView view(std::move(*w));
//   view.Bind("appLog", webview::Func([](std::string text) { ... }));
//   view.Navigate("data:text/html,...");
//   Error err = view.Run();                       // until the window is closed
//
// The window has one UI thread: the thread that made it and runs Run. Eval and
// every dispatched operation run there; Dispatch may be called from any thread
// and runs operations in the order of the calls.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace wy::webview {

// The argument of SetSize.
enum class Hint { kNone = 0, kFixed = 1, kMin = 2, kMax = 3 };

// A host function as the bridge calls it: the page's arguments, each as
// undecoded JSON text, in; the result as JSON text ("null" for none) or the
// failure out. arity is the number of fixed parameters; a variadic function
// takes at least that many arguments, any other exactly that many.
struct Binding {
  size_t arity = 0;
  bool variadic = false;
  std::function<std::expected<std::string, Error>(const std::vector<std::string>& args)> call;
};

// The web view interface; every backend implements it.
class Interface {
 public:
  virtual ~Interface() = default;
  // Exposes fn to the page as the global script function name, returning a
  // promise. A name bound again replaces the old function.
  virtual Error Bind(std::string_view name, Binding fn) = 0;
  // Ends the window.
  virtual void Destroy() = 0;
  // Runs fn on the UI thread, after the operations dispatched before it; from
  // any thread. Work still queued when the web view is destroyed never runs.
  virtual void Dispatch(std::function<void()> fn) = 0;
  // Runs a script in the current page; UI thread only.
  virtual void Eval(std::string_view js) = 0;
  // A script that runs in every document before the document's own scripts.
  virtual void Init(std::string_view js) = 0;
  // Loads a page; the address may be a "data:text/html," address. The page's
  // origin (Origin in bridge.h) becomes the only one whose documents may call
  // the bound functions and that the window may show.
  virtual void Navigate(std::string_view url) = 0;
  // Receives the addresses the window will not show (another origin, a new
  // window) that the user asked to open; without an opener they are dropped.
  // Called on the UI thread.
  virtual void SetOpener(std::function<void(std::string_view url)> open) = 0;
  // Shows the window and runs its message loop until the window is closed.
  // Fails when the window cannot be made (the legacy window is made here).
  virtual Error Run() = 0;
  virtual void SetSize(int width, int height, Hint hint) = 0;
  virtual void SetTitle(std::string_view title) = 0;
  // Ends the message loop.
  virtual void Terminate() = 0;
  // The top-level window (HWND on Windows, GtkWindow* on Linux).
  virtual void* Window() = 0;
};

// Wrapped by the failures that come from the web engine itself (missing,
// broken, or not starting), as opposed to the window around it: the user can
// mend those by installing or repairing the engine. The Windows backends use
// it; the engine they need is the Microsoft Edge WebView2 Runtime.
extern const Error ErrNoWebEngine;

// Makes the web view of this platform: WebKitGTK on Linux; on Windows WebView2
// where a runtime is installed. debug turns on the engine's developer aids.
std::expected<std::unique_ptr<Interface>, Error> New(bool debug);

}  // namespace wy::webview
