/*
 * Implements the system services with Win32 calls. Names and paths arrive as UTF-8 and are widened
 * for the W functions; system texts are converted back. Failures go from GetLastError through
 * SysError, which chooses the sentinel, to PathError, and are captured before the handle is
 * closed, because later calls may replace the last error. The perm arguments are ignored.
 */
#include <windows.h>

#include <malloc.h>

#include <string>

#include "base/os.h"
#include "base/win_strings.h"

namespace wy {

std::optional<std::string> Getenv(std::string_view name) {
  std::wstring n = Utf8ToWide(name);
  // Without a buffer the call returns the size including the terminator; the second call returns
  // the length without it. For "abc" that is 4 and then 3, so the resize drops the NUL.
  DWORD size = GetEnvironmentVariableW(n.c_str(), nullptr, 0);
  if (size == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring v(size, L'\0');
  DWORD got = GetEnvironmentVariableW(n.c_str(), v.data(), size);
  v.resize(got);
  return WideToUtf8(v);
}

Error Setenv(std::string_view name, std::optional<std::string_view> value) {
  std::wstring n = Utf8ToWide(name);
  std::wstring v = value ? Utf8ToWide(*value) : std::wstring();
  // A null value makes the call remove the variable.
  if (!SetEnvironmentVariableW(n.c_str(), value ? v.c_str() : nullptr)) {
    return PathError("setenv", name, LastSysError());
  }
  // The C runtime keeps its own copy, read by getenv.
  _wputenv_s(n.c_str(), v.c_str());
  return {};
}

Error SysError(long code) {
  wchar_t* buf = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in buf, hence the
  // cast. IGNORE_INSERTS leaves markers such as %1 alone, as no arguments are passed for them.
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text;
  if (n && buf) {
    text = WideToUtf8(std::wstring_view(buf, n));
    // System messages usually end in a line break, which would split the error text built around
    // them.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
      text.pop_back();
  } else {
    text = "Windows error " + std::to_string(code);
  }
  // The system allocated this buffer, so LocalFree must release it, and only after text has its
  // copy.
  if (buf) LocalFree(buf);
  // A missing file and a missing parent directory have separate codes here; both map to
  // ErrNotExist.
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return Error::Wrap(std::move(text), ErrNotExist);
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return Error::Wrap(std::move(text), ErrExist);
    case ERROR_ACCESS_DENIED:
      return Error::Wrap(std::move(text), ErrPermission);
    default:
      return Error::New(std::move(text));
  }
}

Error LastSysError() { return SysError(static_cast<long>(GetLastError())); }

std::expected<std::string, Error> ReadFile(const std::string& path) {
  // The share flags let the open succeed while another program has the file open for writing, and
  // let others rename or delete it during the read.
  HANDLE h = CreateFileW(Utf8ToWide(path).c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(PathError("open", path, LastSysError()));
  std::string out;
  char buf[16384];
  for (;;) {
    DWORD n = 0;
    // The :: selects the Win32 function, which this namespace's own ReadFile hides. At the end of
    // the file it succeeds with n at 0.
    if (!::ReadFile(h, buf, sizeof buf, &n, nullptr)) {
      Error err = PathError("read", path, LastSysError());
      CloseHandle(h);
      return std::unexpected(err);
    }
    if (n == 0) break;
    out.append(buf, n);
  }
  CloseHandle(h);
  return out;
}

Error RemoveFile(const std::string& path) {
  return DeleteFileW(Utf8ToWide(path).c_str()) ? Error{} : PathError("remove", path, LastSysError());
}

Error MkdirAll(const std::string& dir, int /*perm*/) {
  if (dir.empty()) return {};
  auto kind = Stat(dir);
  if (kind && *kind == FileKind::directory) return {};
  // Either separator counts, and a trailing one is skipped. For "C:\logs\x" the search finds index
  // 7, so "C:\logs" is made first; its own separator at index 2 ends the recursion.
  size_t slash = dir.find_last_of("\\/", dir.size() - 2);
  // Stop at the root: "C:\" or a share's "\\server\share".
  if (slash != std::string::npos && slash > 2) {
    if (Error err = MkdirAll(dir.substr(0, slash), 0)) return err;
  }
  if (!CreateDirectoryW(Utf8ToWide(dir).c_str(), nullptr)) {
    // Kept before Stat runs, since that may replace the last error.
    Error err = LastSysError();
    // The directory may have appeared since the first check, which is as good as creating it.
    if (auto k = Stat(dir); k && *k == FileKind::directory) return {};
    return PathError("mkdir", dir, err);
  }
  return {};
}

std::expected<FileKind, Error> Lstat(const std::string& path) { return Stat(path); }

// Only attributes are read, so symlink and other are not reported on this platform: whatever
// exists without the directory attribute counts as a file.
std::expected<FileKind, Error> Stat(const std::string& path) {
  DWORD attrs = GetFileAttributesW(Utf8ToWide(path).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    // Saved at once and passed to SysError directly, so the conversions that follow cannot disturb
    // it.
    DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return FileKind::missing;
    return std::unexpected(PathError("GetFileAttributes", path, SysError(static_cast<long>(code))));
  }
  return (attrs & FILE_ATTRIBUTE_DIRECTORY) ? FileKind::directory : FileKind::file;
}

Error WriteFile(const std::string& path, std::string_view data, int /*perm*/) {
  // CREATE_ALWAYS empties an existing file. Others may open it for reading meanwhile, but not for
  // writing.
  HANDLE h = CreateFileW(Utf8ToWide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return PathError("open", path, LastSysError());
  DWORD written = 0;
  BOOL ok = ::WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
  Error err = ok && written == data.size() ? Error{} : PathError("write", path, LastSysError());
  CloseHandle(h);
  return err;
}

namespace {

// Owns the locked handle. It unlocks before closing because Windows may take a while to drop the
// locks of a handle that was merely closed. The range, one byte at offset 0, must match the one
// TryLockFile locked.
class lockFileExLock final : public FileLock {
 public:
  explicit lockFileExLock(HANDLE h) : h_(h) {}
  ~lockFileExLock() override {
    OVERLAPPED ov = {};
    UnlockFileEx(h_, 0, 1, 0, &ov);
    CloseHandle(h_);
  }

 private:
  HANDLE h_;
};

}  // namespace

std::expected<std::unique_ptr<FileLock>, Error> TryLockFile(const std::string& path) {
  // Not inheritable (no security attributes): children never hold the lock.
  HANDLE h = CreateFileW(Utf8ToWide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(PathError("open", path, LastSysError()));
  // Zeroed, it places the lock at offset 0. The locked byte may lie past the end of the file, so a
  // newly created empty file will do. While the lock is held, other handles can neither read nor
  // write that byte.
  OVERLAPPED ov = {};
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &ov)) {
    Error err = LastSysError();
    CloseHandle(h);
    return std::unexpected(PathError("lock", path, err));
  }
  return std::make_unique<lockFileExLock>(h);
}

const char kPathSeparator = '\\';
// Accepting both keeps JoinPath from adding a second separator after a dir such as "C:/data/".
bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

uint32_t Getpid() { return GetCurrentProcessId(); }

std::string_view OSName() { return "windows"; }

// Returns unused memory of the C runtime's heap to the system.
void ReleaseFreeMemory() { _heapmin(); }

void KeepHeapSmall() {}  // the system heap gives big blocks their own pages already

}  // namespace wy
