#include <windows.h>

#include "base/fmt.h"
#include "hostinfo/hostinfo.h"

namespace wy::hostinfo {
namespace {

// RtlGetVersion reports the real numbers; GetVersionEx answers what the
// manifest claims compatibility with.
using rtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);

std::string computeOSVersion() {
  OSVERSIONINFOW vi{};
  vi.dwOSVersionInfoSize = sizeof vi;
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  auto rtlGetVersion =
      ntdll
          ? reinterpret_cast<rtlGetVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")))
          : nullptr;
  if (!rtlGetVersion || rtlGetVersion(&vi) != 0) return "";
  std::string v = Sprintf("%d.%d.%d", vi.dwMajorVersion, vi.dwMinorVersion, vi.dwBuildNumber & 0xFFFF);
  if (vi.dwMajorVersion == 10) {
    // The 64-bit view: a 32-bit build must not read the redirected copy.
    HKEY key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0,
                      KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) == ERROR_SUCCESS) {
      DWORD ubr = 0, type = 0, size = sizeof ubr;
      if (RegQueryValueExW(key, L"UBR", nullptr, &type, reinterpret_cast<BYTE*>(&ubr), &size) ==
              ERROR_SUCCESS &&
          type == REG_DWORD && size == sizeof ubr) {
        v += Sprintf(".%d", ubr);
      }
      RegCloseKey(key);
    }
  }
  return v;
}

}  // namespace

const std::string& GetOSVersion() {
  static const std::string v = computeOSVersion();
  return v;
}

}  // namespace wy::hostinfo
