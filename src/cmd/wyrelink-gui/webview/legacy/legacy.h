#pragma once

// The legacy embedded-browser window: a top-level window hosting the system's
// MSHTML engine through OLE, for Windows machines without a WebView2 runtime.
// The native window lives in legacy_windows.cpp; what is here is portable, so
// the arithmetic and the adapter above it are tested everywhere.
//
//   legacy::Settings s;
//   s.URL = "data:text/html,...";
//   s.ExternalInvokeCallback = onInvoke;
//   auto w = legacy::New(s);           // the window exists from here
//   w->Dispatch([&] { (void)w->Eval("app.start()"); });
//   w->Run();                          // until the window is closed
//
// Dispatch may be called from any thread; Eval, the invoke callback and the
// dispatched functions run on the window's thread, the one that made it.

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

namespace wy::webview::legacy {

class Window;

// What a window is made from.
struct Settings {
  std::string Title;
  std::string URL;  // "data:text/html,…", another address, or empty for a blank page
  int Width = 0;    // client size; 0 takes the default
  int Height = 0;
  bool Resizable = false;
  bool Debug = false;  // accepted; the engine offers no developer aids here
  // Receives the texts of the page's window.external.invoke.
  std::function<void(Window&, std::string_view)> ExternalInvokeCallback;
  // Asked before the window (any of its frames) loads an address, and for
  // every new window the page asks for: (window, address, new window, asked
  // by the user) → whether to load it. A new window is never made, whatever
  // the answer. Without it every address loads.
  std::function<bool(Window&, std::string_view url, bool newWindow, bool userInitiated)> NavigationCallback;
};

// The failure of an Eval.
extern const Error ErrEvaluationFailed;  // "evaluation failed"

// One legacy window.
class Window {
 public:
  virtual ~Window() = default;
  // Runs the message loop until the window has been closed, then ends OLE
  // for the thread.
  virtual void Run() = 0;
  // One step of the message loop; false once the loop has ended.
  virtual bool Loop(bool blocking) = 0;
  // Runs fn on the window's thread after the functions dispatched before it;
  // from any thread. Functions dispatched after the window is gone never run.
  virtual void Dispatch(std::function<void()> fn) = 0;
  // Runs a script in the page; the window's thread only.
  virtual Error Eval(std::string_view js) = 0;
  virtual void SetTitle(std::string_view title) = 0;
  // Ends OLE for the calling thread.
  virtual void Exit() = 0;
  // Ends the message loop.
  virtual void Terminate() = 0;
  // The top-level window (HWND).
  virtual void* Handle() = 0;
  // The address of the document the window shows now, as the engine reports
  // it (DocumentAddress); empty when there is none. The window's thread only.
  virtual std::string Location() = 0;
};

// Makes a window; the failure says which step failed. Windows only: elsewhere
// it always fails.
std::expected<std::unique_ptr<Window>, Error> New(const Settings& s);

// --- The parts of the window that need no window. ---

inline constexpr int kDefaultWidth = 640;
inline constexpr int kDefaultHeight = 480;
inline constexpr std::string_view kDefaultTitle = "WebView";
inline constexpr std::string_view kDataHTMLPrefix = "data:text/html,";
// The document a written page goes into.
inline constexpr std::string_view kBlankAddress = "about:blank";

// Settings with the defaults filled in: 0 × 0 becomes 640 × 480, an empty
// title "WebView".
Settings WithDefaults(Settings s);

// The HTML of a "data:text/html," address: "%" and two hexadecimal digits
// become that byte; everything else, a "%" without two digits after it
// included, is copied.
std::string DecodeDataHTML(std::string_view rest);

// What the window loads for an address: the HTML to write into a blank
// document (data addresses and the empty address), or the address to open.
struct PageLoad {
  bool write = false;
  std::string text;  // HTML when write, else the address
};
PageLoad PageFor(std::string_view url);

// The address the engine reports for the document made from url: a written
// page lives in the blank document it was written into.
std::string DocumentAddress(std::string_view url);

// The top-left corner that centres a window of the outer size on a desktop
// client area, halving each difference with integer division.
struct Point {
  int x = 0;
  int y = 0;
  bool operator==(const Point&) const = default;
};
Point Centred(int desktopWidth, int desktopHeight, int outerWidth, int outerHeight);

// The script text handed to the page's eval: the script inside a function, so
// its statements run as one unit.
std::string EvalWrapper(std::string_view js);

// The member id of the host object's one method, "invoke".
inline constexpr long kInvokeDispID = 4096;

}  // namespace wy::webview::legacy
