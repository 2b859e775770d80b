#include <windows.h>

#include <cstdio>

#include "base/fmt.h"
#include "base/os.h"
#include "base/stdlog.h"
#include "base/strings.h"
#include "cmd/wyrelink-gui/entry.h"

namespace wy::gui::platform {

namespace {

std::wstring wide(std::string_view s) {
  std::u16string u = Utf8ToUtf16(s);
  return std::wstring(u.begin(), u.end());
}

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

Error setDPIAware() {
  if (SetProcessDPIAware()) return {};
  DWORD code = GetLastError();
  return Errorf("exit status %d: %v %v", 0, 0, SysError(static_cast<long>(code)));
}

void fixConsole() {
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

std::expected<std::string, Error> roamingAppData() {
  wchar_t buf[MAX_PATH * 2];
  DWORD n = GetEnvironmentVariableW(L"AppData", buf, static_cast<DWORD>(std::size(buf)));
  if (n == 0 || n >= std::size(buf)) return std::unexpected(Errorf("%%AppData%% is not set"));
  return Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(buf), n));
}

std::string joinPath(const std::string& dir, const std::string& name) { return dir + "\\" + name; }

uint32_t currentPid() { return GetCurrentProcessId(); }

std::string_view osName() { return "windows"; }

namespace {
class WinFileLock final : public FileLock {
 public:
  explicit WinFileLock(HANDLE h) : h_(h) {}
  ~WinFileLock() override {
    OVERLAPPED ov = {};
    UnlockFileEx(h_, 0, 1, 0, &ov);
    CloseHandle(h_);
  }

 private:
  HANDLE h_;
};
}  // namespace

std::expected<std::unique_ptr<FileLock>, Error> tryLockFile(const std::string& path) {
  // Not inheritable (no security attributes): children never hold the lock.
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(PathError("open", path, LastSysError()));
  OVERLAPPED ov = {};
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov)) {
    Error err = LastSysError();
    CloseHandle(h);
    return std::unexpected(PathError("lock", path, err));
  }
  return std::make_unique<WinFileLock>(h);
}

Error writeFile0644(const std::string& path, std::string_view content) {
  HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return PathError("open", path, LastSysError());
  DWORD written = 0;
  BOOL ok = WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr);
  Error err = ok && written == content.size() ? Error{} : PathError("write", path, LastSysError());
  CloseHandle(h);
  return err;
}

}  // namespace wy::gui::platform
