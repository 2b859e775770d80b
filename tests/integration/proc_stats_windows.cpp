#include <windows.h>
// After windows.h.
#include <psapi.h>
#include <tlhelp32.h>

#include "base/fmt.h"
#include "tests/integration/proc_stats.h"

namespace wy::testing {

std::expected<ProcStats, Error> ReadProcStats(int pid) {
  HANDLE h = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, static_cast<DWORD>(pid));
  if (!h) return std::unexpected(Errorf("OpenProcess %d: error %d", pid, GetLastError()));
  PROCESS_MEMORY_COUNTERS_EX mem = {};
  mem.cb = sizeof mem;
  const BOOL ok = GetProcessMemoryInfo(h, reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&mem), sizeof mem);
  const DWORD memErr = GetLastError();
  CloseHandle(h);
  if (!ok) return std::unexpected(Errorf("GetProcessMemoryInfo %d: error %d", pid, memErr));

  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE)
    return std::unexpected(Errorf("thread snapshot: error %d", GetLastError()));
  ProcStats s;
  THREADENTRY32 te = {};
  te.dwSize = sizeof te;
  for (BOOL more = Thread32First(snap, &te); more; more = Thread32Next(snap, &te)) {
    s.threads += te.th32OwnerProcessID == static_cast<DWORD>(pid);
  }
  CloseHandle(snap);
  s.rssBytes = static_cast<int64_t>(mem.WorkingSetSize);
  // Wine leaves the private commit of other processes at 0: unknown.
  s.privateBytes = mem.PrivateUsage ? static_cast<int64_t>(mem.PrivateUsage) : -1;
  return s;
}

}  // namespace wy::testing
