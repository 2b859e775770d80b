#include "cmd/wyrelink-gui/guiapp/win_application.h"
#include "cmd/wyrelink-gui/webview/engine_linux.h"

namespace wy::gui::detail {

// GTK belongs to the web engine module: the window's commands go through it.
void windowCommand(void* window, WindowCommand cmd) {
  webview::engine::Command c = webview::engine::Command::kClose;
  switch (cmd) {
    case WindowCommand::kDrag:
      c = webview::engine::Command::kDrag;
      break;
    case WindowCommand::kMaximize:
      c = webview::engine::Command::kMaximize;
      break;
    case WindowCommand::kMinimize:
      c = webview::engine::Command::kMinimize;
      break;
    case WindowCommand::kRestore:
      c = webview::engine::Command::kRestore;
      break;
    case WindowCommand::kClose:
      c = webview::engine::Command::kClose;
      break;
  }
  webview::detail::Command(window, c);
}

}  // namespace wy::gui::detail
