// Message boxes, the clipboard and the link opener on Windows.

#include <windows.h>

#include <cstring>

#include "base/os.h"
#include "base/strings.h"
#include "util/desktop/desktop.h"

namespace wy::util::desktop {

namespace {

std::wstring wide(std::string_view s) {
  std::u16string u = Utf8ToUtf16(s);
  return std::wstring(u.begin(), u.end());
}

}  // namespace

std::vector<std::string> OpenCommand(std::string_view address) {
  return {"rundll32", "url.dll,FileProtocolHandler", std::string(address)};
}

namespace detail {

Answer showMessageBox(BoxKind kind, std::string_view title, std::string_view message) {
  UINT flags =
      kind == BoxKind::kError ? (MB_OK | MB_ICONERROR) : (MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2);
  return static_cast<Answer>(MessageBoxW(nullptr, wide(message).c_str(), wide(title).c_str(), flags));
}

Error startProcess(const std::vector<std::string>& argv) {
  std::string line;
  for (const auto& a : argv) {
    if (!line.empty()) line.push_back(' ');
    line += EscapeArg(a);
  }
  std::wstring cmd = wide(line);
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  if (!CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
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
