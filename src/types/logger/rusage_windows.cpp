#include <windows.h>
#include <psapi.h>

#include "types/logger/logger.h"

namespace wy::types::logger::detail {

MemoryFigures memoryFigures() {
  // The commit charge covers the heaps and the committed stacks. The peak
  // resident set is not reported on Windows.
  PROCESS_MEMORY_COUNTERS pmc{};
  pmc.cb = sizeof pmc;
  double inUse = 0;
  if (GetProcessMemoryInfo(GetCurrentProcess(), &pmc, sizeof pmc)) {
    inUse = static_cast<double>(pmc.PagefileUsage) / (1024.0 * 1024.0);
  }
  return {inUse, 0};
}

}  // namespace wy::types::logger::detail
