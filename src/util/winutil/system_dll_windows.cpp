#include <windows.h>

#include <map>
#include <mutex>

#include "base/exit.h"
#include "base/fmt.h"
#include "base/os.h"
#include "base/stdlog.h"
#include "base/win_strings.h"
#include "util/winutil/system_dll.h"

namespace wy::util::winutil {

namespace {

std::expected<HMODULE, Error> loadSystemDll(const wchar_t* dll) {
  static std::mutex mu;
  static std::map<std::wstring, HMODULE> loaded;
  std::lock_guard lock(mu);
  if (auto it = loaded.find(dll); it != loaded.end()) return it->second;
  wchar_t dir[MAX_PATH];
  UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return std::unexpected(LastSysError());
  std::wstring path = std::wstring(dir, n) + L"\\" + dll;
  HMODULE h = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!h) return std::unexpected(Errorf("load %s: %v", WideToUtf8(path), LastSysError()));
  loaded.emplace(dll, h);
  return h;
}

}  // namespace

std::expected<void*, Error> FindSystemProc(const wchar_t* dll, const char* fn) {
  auto h = loadSystemDll(dll);
  if (!h) return std::unexpected(h.error());
  FARPROC p = GetProcAddress(*h, fn);
  if (!p) return std::unexpected(Errorf("find %s in %s: %v", fn, WideToUtf8(dll), LastSysError()));
  return reinterpret_cast<void*>(p);
}

void* MustFindSystemProc(const wchar_t* dll, const char* fn) {
  auto p = FindSystemProc(dll, fn);
  if (!p) {
    stdlog::Printf("%v", p.error());
    Exit(2);
  }
  return *p;
}

}  // namespace wy::util::winutil
