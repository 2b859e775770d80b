#include <malloc.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>

#include "types/logger/logger.h"

namespace wy::types::logger::detail {
namespace {

constexpr double kMiB = 1024.0 * 1024.0;

// Stack pages of the process: the main stack (VmStk) is all /proc reports
// separately; thread stacks are mappings of their own and count as heap here.
long stackKiB() {
  FILE* f = std::fopen("/proc/self/status", "re");
  if (!f) return 0;
  char line[256];
  long kib = 0;
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, "VmStk:", 6) == 0) {
      kib = std::strtol(line + 6, nullptr, 10);
      break;
    }
  }
  std::fclose(f);
  return kib;
}

}  // namespace

MemoryFigures memoryFigures() {
  struct mallinfo2 mi = ::mallinfo2();
  double inUse = static_cast<double>(mi.uordblks + mi.hblkhd) + static_cast<double>(stackKiB()) * 1024.0;
  struct rusage ru {};
  ::getrusage(RUSAGE_SELF, &ru);
  return {inUse / kMiB, static_cast<double>(ru.ru_maxrss) * 1024.0 / kMiB};
}

}  // namespace wy::types::logger::detail
