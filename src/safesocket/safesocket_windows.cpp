#include <windows.h>
#include <tlhelp32.h>

#include "base/os.h"
#include "base/win_strings.h"
#include "safesocket/safesocket.h"

namespace wy::safesocket {

std::expected<PortAndToken, Error> LocalTCPPortAndToken() {
  return std::unexpected(Error::New("no token on windows"));
}

std::expected<std::vector<std::string>, Error> processNames() {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return std::unexpected(LastSysError());
  std::vector<std::string> names;
  PROCESSENTRY32W pe{};
  pe.dwSize = sizeof pe;
  for (BOOL ok = Process32FirstW(snap, &pe); ok; ok = Process32NextW(snap, &pe)) {
    names.push_back(WideToUtf8(pe.szExeFile));
  }
  CloseHandle(snap);
  return names;
}

}  // namespace wy::safesocket
