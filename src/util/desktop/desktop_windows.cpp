// Message boxes, the clipboard and the link opener on Windows.

#include <windows.h>

#include <cstring>

#include "base/os.h"
#include "base/win_strings.h"
#include "util/desktop/desktop.h"

namespace wy::util::desktop {

std::string SystemProgram(std::string_view rel) {
  wchar_t dir[MAX_PATH];
  UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  std::string base = n > 0 && n < MAX_PATH ? WideToUtf8(std::wstring_view(dir, n)) : "C:\\Windows\\System32";
  std::string path = JoinPath(base, rel);
  // A 32-bit process on 64-bit Windows sees the 32-bit system directory,
  // which lacks some programs ("msg.exe"); the native one is under Sysnative.
  BOOL wow64 = FALSE;
  if (IsWow64Process(GetCurrentProcess(), &wow64) && wow64 &&
      GetFileAttributesW(Utf8ToWide(path).c_str()) == INVALID_FILE_ATTRIBUTES) {
    n = GetWindowsDirectoryW(dir, MAX_PATH);
    if (n > 0 && n < MAX_PATH) path = JoinPath(WideToUtf8(std::wstring_view(dir, n)), "Sysnative", rel);
  }
  return path;
}

std::vector<std::string> OpenCommand(std::string_view address) {
  return {SystemProgram("rundll32.exe"), "url.dll,FileProtocolHandler", std::string(address)};
}

namespace detail {

Answer showMessageBox(BoxKind kind, std::string_view title, std::string_view message) {
  UINT flags = kind == BoxKind::kError      ? (MB_OK | MB_ICONERROR)
               : kind == BoxKind::kQuestion ? (MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2)
                                            : MB_OK;
  return static_cast<Answer>(
      MessageBoxW(nullptr, Utf8ToWide(message).c_str(), Utf8ToWide(title).c_str(), flags));
}

Error startProcess(const std::vector<std::string>& argv) {
  // argv[0] is a full path: it is the program started, with no search.
  std::wstring app = Utf8ToWide(argv[0]), cmd = Utf8ToWide(CommandLine(argv));
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  // The opener and the browser it may start belong to the user: out of the
  // job that ends the window process with the tray, where the job allows it.
  // A job that does not refuses the flag; then the opener starts inside it.
  if (!CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, FALSE, CREATE_BREAKAWAY_FROM_JOB, nullptr,
                      nullptr, &si, &pi) &&
      (GetLastError() != ERROR_ACCESS_DENIED ||
       !CreateProcessW(app.c_str(), cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))) {
    return Error::Wrap("exec: " + argv[0], LastSysError());
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return {};
}

}  // namespace detail

Error SetClipboardText(std::string_view text) {
  std::u16string u = Utf8ToUtf16(text);
  if (!OpenClipboard(nullptr)) return LastSysError();
  Error err;
  if (!EmptyClipboard()) {
    err = LastSysError();
  } else if (HGLOBAL mem = GlobalAlloc(GMEM_MOVEABLE, (u.size() + 1) * sizeof(char16_t)); !mem) {
    err = LastSysError();
  } else {
    void* p = GlobalLock(mem);
    std::memcpy(p, u.c_str(), (u.size() + 1) * sizeof(char16_t));
    GlobalUnlock(mem);
    if (!SetClipboardData(CF_UNICODETEXT, mem)) {
      err = LastSysError();
      GlobalFree(mem);
    }
  }
  CloseClipboard();
  return err;
}

}  // namespace wy::util::desktop
