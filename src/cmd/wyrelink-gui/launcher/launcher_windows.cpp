#include <windows.h>

#include "base/os.h"
#include "base/strings.h"
#include "cmd/wyrelink-gui/launcher/launcher.h"

namespace wy::gui::launcher::detail {
namespace {

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kValueName[] = L"Wyrelink-gui";

}  // namespace

Error writeEntry(const std::string& command) {
  HKEY key;
  LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &key);
  if (rc != ERROR_SUCCESS) return SysError(rc);
  std::u16string data = Utf8ToUtf16(command);
  rc = RegSetValueExW(key, kValueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                      static_cast<DWORD>((data.size() + 1) * sizeof(char16_t)));
  RegCloseKey(key);
  return rc == ERROR_SUCCESS ? Error{} : SysError(rc);
}

Error removeEntry() {
  HKEY key;
  LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE, &key);
  if (rc != ERROR_SUCCESS) return SysError(rc);
  rc = RegDeleteValueW(key, kValueName);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS ? Error{} : SysError(rc);
}

std::expected<std::string, Error> readEntry() {
  HKEY key;
  LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &key);
  if (rc != ERROR_SUCCESS) return std::unexpected(SysError(rc));
  DWORD type = 0, size = 0;
  rc = RegQueryValueExW(key, kValueName, nullptr, &type, nullptr, &size);
  std::u16string data(size / sizeof(char16_t) + 1, u'\0');
  if (rc == ERROR_SUCCESS && type == REG_SZ) {
    rc = RegQueryValueExW(key, kValueName, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
  }
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return std::unexpected(SysError(rc));
  if (type != REG_SZ) return std::unexpected(Error::New("unexpected value type"));
  data.resize(size / sizeof(char16_t));
  while (!data.empty() && data.back() == u'\0') data.pop_back();
  return Utf16ToUtf8(data);
}

}  // namespace wy::gui::launcher::detail
