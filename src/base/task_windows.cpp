#include <windows.h>

#include "base/task.h"
#include "base/win_strings.h"

namespace wy::detail {

void SetOsThreadName(const std::string& name) {
  // SetThreadDescription exists from Windows 10 1607 on; look it up so the
  // program still starts on older systems.
  using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  static const SetThreadDescriptionFn set_description = [] {
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    FARPROC proc = kernel ? GetProcAddress(kernel, "SetThreadDescription") : nullptr;
    return reinterpret_cast<SetThreadDescriptionFn>(reinterpret_cast<void (*)()>(proc));
  }();
  if (!set_description) return;
  set_description(GetCurrentThread(), Utf8ToWide(name).c_str());
}

}  // namespace wy::detail
