#pragma once

// The web engine module of the Linux port. WebKitGTK brings GTK's web stack
// with it (JavaScriptCore, GStreamer, ICU, speech voices): tens of megabytes
// that the dynamic loader would map and relocate in every process of the
// program, the tray included, which never shows a page. So the engine is a
// shared object installed with the program and loaded only by the window
// process (webview::New).
//
// The module exports one C function, kEntryPoint, that returns the table
// below. Program and module are built from this header in one build; kABI
// names the shape of everything in it, and a module of another shape is
// refused before anything of it is called. Only standard types cross: the
// module uses nothing of the program's own libraries, and the bridge to the
// page stays in the program.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace wy::webview {

class Interface;

namespace engine {

// Raise it with any change of this header.
inline constexpr uint32_t kABI = 1;
// The module's file, found beside the program or in the installed program's
// private library folder (ModulePaths).
inline constexpr char kModuleName[] = "wyrelink-gui-webkit.so";
inline constexpr char kEntryPoint[] = "wyrelink_gui_webview_engine";

// What the page does that the host decides; called on the UI thread.
struct Events {
  // window.external.invoke(text) from the document at uri.
  std::function<void(std::string_view text, std::string_view uri)> message;
  // Whether a navigation to url may go ahead. user: a click on a link. A new
  // window (newWindow) is never made whatever the answer.
  std::function<bool(std::string_view url, bool user, bool newWindow)> navigate;
};

// One top-level window with a web view; the operations of webview::Interface
// that belong to the engine. Same threading: made, run and evaluated on the
// UI thread; Dispatch from any thread.
class View {
 public:
  virtual ~View() = default;
  virtual void Destroy() = 0;
  virtual void Dispatch(std::function<void()> fn) = 0;
  virtual void Eval(std::string_view js) = 0;
  virtual void Init(std::string_view js) = 0;
  virtual void Load(std::string_view url) = 0;
  virtual void Run() = 0;
  // hint as webview::Hint.
  virtual void SetSize(int width, int height, int hint) = 0;
  virtual void SetTitle(std::string_view title) = 0;
  virtual void Terminate() = 0;
  virtual void* Window() = 0;
};

// The window operations of the window application, as its WindowCommand.
enum class Command : int { kDrag = 0, kMaximize = 1, kMinimize = 2, kRestore = 3, kClose = 4 };

struct Module {
  uint32_t abi;  // first, and read before anything else: kABI
  // A view, or null with *error set (no display).
  View* (*newView)(bool debug, Events events, std::string* error);
  // On the UI thread, for a window of a view of this module.
  void (*bringToFront)(void* window);
  void (*command)(void* window, Command cmd);
};

using EntryFn = const Module* (*)();

}  // namespace engine

// Where the module of the program at exePath is looked for, in this order:
// beside it (a build tree), then the private library folder of an installed
// program (/usr/bin/x: /usr/lib/<multiarch>/wyrelink-gui, WY_ENGINE_MODULE_DIR
// from the parent folder). Never the current folder or a
// path from the environment.
std::vector<std::string> ModulePaths(std::string_view exePath);

// Loads the module at path and checks its entry point and version. Failures
// name the file and the reason. A loaded module stays loaded.
std::expected<const engine::Module*, Error> LoadModule(const std::string& path);

// The web view of a loaded module, with the bridge to the page.
std::expected<std::unique_ptr<Interface>, Error> NewWithModule(const engine::Module& m, bool debug);

namespace detail {
// The window command of the window application, through the module of the
// window's view.
void Command(void* window, engine::Command cmd);
}  // namespace detail

}  // namespace wy::webview
