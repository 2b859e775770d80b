#include <windows.h>

#include "base/fmt.h"
#include "tests/integration/tray_click.h"

namespace wy::testing {

namespace {

struct windowQuery {
  DWORD pid;
  HWND found;
};

// A named WINAPI function: on i686 a lambda does not convert to the callback.
BOOL CALLBACK matchTrayWindow(HWND w, LPARAM p) {
  auto* q = reinterpret_cast<windowQuery*>(p);
  DWORD owner = 0;
  GetWindowThreadProcessId(w, &owner);
  wchar_t name[64] = {};
  GetClassNameW(w, name, 64);
  if (owner == q->pid && wcscmp(name, L"SystrayClass") == 0) {
    q->found = w;
    return FALSE;
  }
  return TRUE;
}

}  // namespace

Error ClickTrayRow(int pid, uint32_t row, const std::vector<std::string>&) {
  windowQuery q{static_cast<DWORD>(pid), nullptr};
  EnumWindows(matchTrayWindow, reinterpret_cast<LPARAM>(&q));
  if (!q.found) return Errorf("no tray window of process %d yet", pid);
  if (!PostMessageW(q.found, WM_COMMAND, row, 0)) return Errorf("PostMessageW: error %d", GetLastError());
  return {};
}

}  // namespace wy::testing
