#include <windows.h>

#include <process.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include "base/task.h"
#include "base/win_strings.h"

namespace wy::detail {

namespace {

unsigned __stdcall runDetached(void* arg) noexcept {
  std::unique_ptr<std::function<void()>> fn(static_cast<std::function<void()>*>(arg));
  (*fn)();
  return 0;
}

}  // namespace

// Not std::thread::detach: MinGW's thread library recycles the record of a
// thread detached after it ended, and that thread's exit then clears the
// record of the next thread made from it, which never runs (under Wine a
// task went missing about once in a hundred runs of a busy test).
void StartDetached(std::function<void()> fn) {
  auto* arg = new std::function<void()>(std::move(fn));
  const uintptr_t h = _beginthreadex(nullptr, 0, &runDetached, arg, 0, nullptr);
  if (h == 0) {
    const int err = errno;
    delete arg;
    throw std::system_error(err, std::generic_category(), "start a thread");
  }
  ::CloseHandle(reinterpret_cast<HANDLE>(h));
}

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
