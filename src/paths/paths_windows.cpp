#include <windows.h>

#include <string>

#include "base/fmt.h"
#include "base/os.h"
#include "base/win_strings.h"
#include "paths/paths.h"

namespace wy::paths {

std::expected<std::string, Error> Executable() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::unexpected(PathError("GetModuleFileName", "", LastSysError()));
    if (n < buf.size()) {
      // Resolve relative parts and short names into the full, cleaned form.
      wchar_t full[32768];
      DWORD m = GetFullPathNameW(buf.c_str(), 32768, full, nullptr);
      if (m == 0 || m >= 32768) return WideToUtf8(std::wstring_view(buf.data(), n));
      return WideToUtf8(std::wstring_view(full, m));
    }
    buf.resize(buf.size() * 2);
  }
}

std::string TempDir() {
  wchar_t buf[MAX_PATH + 2];
  DWORD n = GetTempPathW(MAX_PATH + 2, buf);
  if (n == 0) return "C:\\Windows\\Temp";
  if (n > 3 && buf[n - 1] == L'\\') n--;  // keep "C:\" whole
  return WideToUtf8(std::wstring_view(buf, n));
}

std::expected<std::string, Error> RoamingAppData() {
  wchar_t buf[MAX_PATH * 2];
  DWORD n = GetEnvironmentVariableW(L"AppData", buf, static_cast<DWORD>(std::size(buf)));
  if (n == 0 || n >= std::size(buf)) return std::unexpected(Errorf("%%AppData%% is not set"));
  return WideToUtf8(std::wstring_view(buf, n));
}

std::string ProgramData() { return Getenv("ProgramData").value_or(""); }
std::string LocalAppData() { return Getenv("LocalAppData").value_or(""); }

}  // namespace wy::paths
