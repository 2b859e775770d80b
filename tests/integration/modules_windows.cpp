#include <windows.h>
// After windows.h.
#include <tlhelp32.h>

#include "base/fmt.h"
#include "base/win_strings.h"
#include "tests/integration/modules.h"

namespace wy::testing {

std::expected<std::vector<std::string>, Error> LoadedModules(int pid) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, static_cast<DWORD>(pid));
  if (snap == INVALID_HANDLE_VALUE)
    return std::unexpected(Errorf("module snapshot of %d: error %d", pid, GetLastError()));
  std::vector<std::string> out;
  MODULEENTRY32W me = {};
  me.dwSize = sizeof me;
  for (BOOL more = Module32FirstW(snap, &me); more; more = Module32NextW(snap, &me)) {
    out.push_back(WideToUtf8(me.szExePath));
  }
  CloseHandle(snap);
  return out;
}

std::vector<std::string> LateToolkitModules(const std::vector<std::string>&) { return {}; }

}  // namespace wy::testing
