#include <windows.h>

#include <cstdio>

#include "base/fmt.h"
#include "base/os.h"
#include "base/startup.h"
#include "base/stdlog.h"

namespace wy {

namespace {

bool missing(DWORD which) {
  HANDLE h = GetStdHandle(which);
  return h == nullptr || h == INVALID_HANDLE_VALUE;
}

// Points the missing standard streams at the console now attached.
void reopenMissing(bool in, bool out, bool err) {
  FILE* f = nullptr;
  if (in) {
    freopen_s(&f, "CONIN$", "r", stdin);
    SetStdHandle(STD_INPUT_HANDLE, CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                               nullptr, OPEN_EXISTING, 0, nullptr));
  }
  HANDLE con = nullptr;
  if (out || err) {
    con = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                      nullptr);
  }
  if (out) {
    freopen_s(&f, "CONOUT$", "w", stdout);
    SetStdHandle(STD_OUTPUT_HANDLE, con);
  }
  if (err) {
    freopen_s(&f, "CONOUT$", "w", stderr);
    SetStdHandle(STD_ERROR_HANDLE, con);
  }
}

}  // namespace

Error SetDPIAware() {
  if (SetProcessDPIAware()) return {};
  DWORD code = GetLastError();
  return Errorf("exit status %d: %v %v", 0, 0, SysError(static_cast<long>(code)));
}

void FixConsole() {
  bool in = missing(STD_INPUT_HANDLE), out = missing(STD_OUTPUT_HANDLE), err = missing(STD_ERROR_HANDLE);
  if (in || out || err) {
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
      reopenMissing(in, out, err);
    } else if (DWORD e = GetLastError(); e != ERROR_ACCESS_DENIED && e != ERROR_INVALID_HANDLE) {
      // Access denied: attached already; invalid handle: the parent has no console.
      stdlog::Printf("console fix-up: %v", SysError(static_cast<long>(e)));
    }
  }
  if (GetConsoleWindow() != nullptr) return;
  if (!AllocConsole()) {
    stdlog::Printf("alloc console error: %v", SysError(static_cast<long>(GetLastError())));
    return;
  }
  // Streams that already lead somewhere (a file, a pipe) keep going there;
  // only the missing ones use the new console.
  reopenMissing(missing(STD_INPUT_HANDLE), missing(STD_OUTPUT_HANDLE), missing(STD_ERROR_HANDLE));
  if (HWND w = GetConsoleWindow()) ShowWindow(w, SW_HIDE);
}

}  // namespace wy
