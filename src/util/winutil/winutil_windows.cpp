#include <windows.h>
#include <sddl.h>

#include <cstring>
#include <memory>
#include <vector>

#include "base/os.h"
#include "base/stdlog.h"
#include "base/win_strings.h"
#include "util/winutil/winutil.h"

namespace wy::util::winutil {
namespace {

// Reads one token information class: first asks for its size.
std::expected<std::vector<BYTE>, Error> tokenInfo(HANDLE token, TOKEN_INFORMATION_CLASS cls) {
  DWORD size = 0;
  GetTokenInformation(token, cls, nullptr, 0, &size);
  if (size == 0) return std::unexpected(LastSysError());
  std::vector<BYTE> buf(size);
  if (!GetTokenInformation(token, cls, buf.data(), size, &size)) return std::unexpected(LastSysError());
  return buf;
}

std::expected<std::string, Error> sidText(PSID sid) {
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return std::unexpected(LastSysError());
  std::string out = WideToUtf8(text);
  LocalFree(text);
  return out;
}

// Opens the settings key for reading; logs and gives null when it cannot.
HKEY openSettings() {
  HKEY k = nullptr;
  LSTATUS st = RegOpenKeyExW(HKEY_LOCAL_MACHINE, Utf8ToWide(kRegBase).c_str(), 0, KEY_QUERY_VALUE, &k);
  if (st != ERROR_SUCCESS) {
    stdlog::Printf("registry.OpenKey(%v): %v", kRegBase, SysError(st));
    return nullptr;
  }
  return k;
}

// Reads a value: its type and bytes, or the system's error.
std::expected<std::pair<DWORD, std::vector<BYTE>>, LSTATUS> readValue(HKEY k, std::string_view name) {
  std::wstring w = Utf8ToWide(name);
  for (;;) {
    DWORD type = 0, size = 0;
    LSTATUS st = RegQueryValueExW(k, w.c_str(), nullptr, &type, nullptr, &size);
    if (st != ERROR_SUCCESS) return std::unexpected(st);
    std::vector<BYTE> buf(size);
    st = RegQueryValueExW(k, w.c_str(), nullptr, &type, buf.data(), &size);
    if (st == ERROR_MORE_DATA) continue;  // grew in between
    if (st != ERROR_SUCCESS) return std::unexpected(st);
    buf.resize(size);
    return std::pair{type, std::move(buf)};
  }
}

const Error errUnexpectedType = Error::New("unexpected key value type");

}  // namespace

std::string GetRegString(std::string_view name, std::string_view def) {
  HKEY k = openSettings();
  if (!k) return std::string(def);
  auto v = readValue(k, name);
  RegCloseKey(k);
  Error err;
  if (!v) {
    if (v.error() == ERROR_FILE_NOT_FOUND) return std::string(def);
    err = SysError(v.error());
  } else if (v->first != REG_SZ && v->first != REG_EXPAND_SZ) {
    err = errUnexpectedType;
  } else {
    std::wstring w(reinterpret_cast<const wchar_t*>(v->second.data()), v->second.size() / sizeof(wchar_t));
    while (!w.empty() && w.back() == L'\0') w.pop_back();
    return WideToUtf8(w);
  }
  stdlog::Printf("registry.GetStringValue(%v): %v", name, err);
  return std::string(def);
}

uint64_t GetRegInteger(std::string_view name, uint64_t def) {
  HKEY k = openSettings();
  if (!k) return def;
  auto v = readValue(k, name);
  RegCloseKey(k);
  Error err;
  if (!v) {
    if (v.error() == ERROR_FILE_NOT_FOUND) return def;
    err = SysError(v.error());
  } else if (v->first == REG_DWORD && v->second.size() == 4) {
    uint32_t n;
    std::memcpy(&n, v->second.data(), 4);
    return n;
  } else if (v->first == REG_QWORD && v->second.size() == 8) {
    uint64_t n;
    std::memcpy(&n, v->second.data(), 8);
    return n;
  } else {
    err = errUnexpectedType;
  }
  stdlog::Printf("registry.GetIntegerValue(%v): %v", name, err);
  return def;
}

std::expected<UserSIDs, Error> GetCurrentUserSIDs() {
  HANDLE token;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return std::unexpected(LastSysError());
  std::unique_ptr<void, decltype(&CloseHandle)> closer(token, &CloseHandle);
  auto user = tokenInfo(token, TokenUser);
  if (!user) return std::unexpected(user.error());
  auto group = tokenInfo(token, TokenPrimaryGroup);
  if (!group) return std::unexpected(group.error());
  auto u = sidText(reinterpret_cast<TOKEN_USER*>(user->data())->User.Sid);
  if (!u) return std::unexpected(u.error());
  auto g = sidText(reinterpret_cast<TOKEN_PRIMARY_GROUP*>(group->data())->PrimaryGroup);
  if (!g) return std::unexpected(g.error());
  return UserSIDs{*u, *g};
}

}  // namespace wy::util::winutil
