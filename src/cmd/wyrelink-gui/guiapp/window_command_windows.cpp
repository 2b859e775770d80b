#include <windows.h>

#include "cmd/wyrelink-gui/guiapp/win_application.h"

namespace wy::gui::detail {

void windowCommand(void* window, WindowCommand cmd) {
  HWND h = static_cast<HWND>(window);
  if (!h) return;
  ReleaseCapture();
  switch (cmd) {
    case WindowCommand::kDrag:
      // A press in the caption: the system moves the window while the button is held.
      SendMessageW(h, WM_NCLBUTTONDOWN, HTCAPTION, 0);
      return;
    case WindowCommand::kMaximize:
      SendMessageW(h, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
      return;
    case WindowCommand::kMinimize:
      SendMessageW(h, WM_SYSCOMMAND, SC_MINIMIZE, 0);
      return;
    case WindowCommand::kRestore:
      SendMessageW(h, WM_SYSCOMMAND, SC_RESTORE, 0);
      return;
    case WindowCommand::kClose:
      PostMessageW(h, WM_CLOSE, 0, 0);
      return;
  }
}

}  // namespace wy::gui::detail
