#pragma once

// Resident memory, private memory and thread count of another process, for
// tests that watch a long-running program for growth.

#include <cstdint>
#include <expected>

#include "base/error.h"

namespace wy::testing {

struct ProcStats {
  int64_t rssBytes = 0;      // resident set (Linux) or working set (Windows)
  int64_t privateBytes = 0;  // private resident pages (Linux) or private commit (Windows); -1: unknown
  int threads = 0;
};

std::expected<ProcStats, Error> ReadProcStats(int pid);

}  // namespace wy::testing
