#include <windows.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/fmt.h"
#include "base/os.h"
#include "base/win_strings.h"
#include "util/osshare/osshare.h"

namespace wy::util::osshare {

namespace {

constexpr std::string_view kShellKey = R"(*\shell\wyrelink)";
constexpr std::string_view kCommandKey = R"(*\shell\wyrelink\command)";
constexpr std::string_view kMenuText = "Send with Wyrelink...";
constexpr std::string_view kGUIExe = "wyrelink-gui.exe";

struct Closer {
  HKEY k = nullptr;
  ~Closer() {
    if (k) RegCloseKey(k);
  }
};

// The running executable's path with links resolved, or the failed step.
std::expected<std::wstring, Error> resolvedExe() {
  std::vector<wchar_t> buf(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::unexpected(Errorf("find executable path error: %v", LastSysError()));
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(buf.size() * 2);
  }
  std::wstring exe(buf.begin(), buf.end());
  HANDLE h = CreateFileW(exe.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE)
    return std::unexpected(Errorf("resolve symbolic links error: %v", LastSysError()));
  std::wstring final(32768, L'\0');
  DWORD n =
      GetFinalPathNameByHandleW(h, final.data(), static_cast<DWORD>(final.size()), FILE_NAME_NORMALIZED);
  Error err = n == 0 ? LastSysError() : Error{};
  CloseHandle(h);
  if (n == 0 || n >= final.size()) return std::unexpected(Errorf("resolve symbolic links error: %v", err));
  final.resize(n);
  // "\\?\C:\x" and "\\?\UNC\server\share" back to their everyday forms.
  if (final.starts_with(LR"(\\?\UNC\)")) {
    final = LR"(\\)" + final.substr(8);
  } else if (final.starts_with(LR"(\\?\)")) {
    final = final.substr(4);
  }
  DWORD m = GetFullPathNameW(final.c_str(), 0, nullptr, nullptr);
  if (m == 0) return std::unexpected(Errorf("make path absolute error: %v", LastSysError()));
  std::wstring abs(m, L'\0');
  m = GetFullPathNameW(final.c_str(), m, abs.data(), nullptr);
  if (m == 0) return std::unexpected(Errorf("make path absolute error: %v", LastSysError()));
  abs.resize(m);
  return abs;
}

// wyrelink-gui.exe beside the running executable; found once.
std::expected<std::string, Error> guiExePath() {
  static std::mutex mu;
  static std::optional<std::string> path;
  std::lock_guard lock(mu);
  if (path) return *path;
  auto exe = resolvedExe();
  if (!exe) return std::unexpected(exe.error());
  std::string dir = WideToUtf8(*exe);
  size_t i = dir.find_last_of("\\/");
  dir.resize(i == std::string::npos ? 0 : i);
  path = dir.empty() ? std::string(kGUIExe) : dir + "\\" + std::string(kGUIExe);
  return *path;
}

LSTATUS setString(HKEY k, const wchar_t* name, std::string_view value) {
  std::wstring w = Utf8ToWide(value);
  return RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(w.c_str()),
                        static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t)));
}

void add(const types::logger::Logf& report) {
  auto exe = guiExePath();
  if (!exe) {
    report("%v", exe.error());
    return;
  }
  Closer key;
  LSTATUS st = RegCreateKeyExW(HKEY_CLASSES_ROOT, Utf8ToWide(kShellKey).c_str(), 0, nullptr, 0, KEY_WRITE,
                               nullptr, &key.k, nullptr);
  if (st != ERROR_SUCCESS) {
    report("failed to create HKEY_CLASSES_ROOT\\%s reg key: %v", kShellKey, SysError(st));
    return;
  }
  if ((st = setString(key.k, nullptr, kMenuText)) != ERROR_SUCCESS ||
      (st = setString(key.k, L"Icon", *exe + ",0")) != ERROR_SUCCESS) {
    report("k.SetStringValue error: %v", SysError(st));
    return;
  }
  Closer cmd;
  st = RegCreateKeyExW(key.k, L"command", 0, nullptr, 0, KEY_WRITE, nullptr, &cmd.k, nullptr);
  if (st != ERROR_SUCCESS) {
    report("failed to create HKEY_CLASSES_ROOT\\%s\\command reg key: %v", kShellKey, SysError(st));
    return;
  }
  if ((st = setString(cmd.k, nullptr, "\"" + *exe + "\" /push \"%1\"")) != ERROR_SUCCESS) {
    report("c.SetStringValue error: %v", SysError(st));
  }
}

void remove(const types::logger::Logf& report) {
  for (auto key : {kCommandKey, kShellKey}) {
    LSTATUS st = RegDeleteKeyW(HKEY_CLASSES_ROOT, Utf8ToWide(key).c_str());
    if (st != ERROR_SUCCESS && st != ERROR_FILE_NOT_FOUND) {
      report("registry.DeleteKey error: %v\n", SysError(st));
      return;
    }
  }
}

}  // namespace

void SetFileSharingEnabled(bool enabled, const types::logger::Logf& logf) {
  // Every report carries which way it went.
  const std::string prefix = Sprintf("SetFileSharingEnabled(%v) error: ", enabled);
  types::logger::Logf report(
      types::logger::Logf::Fn([&](std::string_view format, std::span<const FmtArg> args) {
        logf("%s", prefix + Vsprintf(format, args));
      }));
  if (enabled) {
    add(report);
  } else {
    remove(report);
  }
}

}  // namespace wy::util::osshare
