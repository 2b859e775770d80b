#include <sstream>
#include <string>

#include "base/fmt.h"
#include "base/os.h"
#include "tests/integration/proc_stats.h"

namespace wy::testing {

namespace {

// The number after "<name>:" in a /proc text of "Name: value [kB]" lines; -1 when missing.
int64_t field(const std::string& text, std::string_view name) {
  std::istringstream in(text);
  std::string line;
  int64_t sum = -1;
  while (std::getline(in, line)) {
    if (!line.starts_with(name) || line.size() <= name.size() || line[name.size()] != ':') continue;
    sum = (sum < 0 ? 0 : sum) + std::stoll(line.substr(name.size() + 1));
  }
  return sum;
}

}  // namespace

std::expected<ProcStats, Error> ReadProcStats(int pid) {
  auto status = ReadFile(Sprintf("/proc/%d/status", pid));
  if (!status) return std::unexpected(status.error());
  auto rollup = ReadFile(Sprintf("/proc/%d/smaps_rollup", pid));
  if (!rollup) return std::unexpected(rollup.error());
  ProcStats s;
  s.rssBytes = field(*status, "VmRSS") * 1024;
  s.threads = static_cast<int>(field(*status, "Threads"));
  s.privateBytes = (field(*rollup, "Private_Clean") + field(*rollup, "Private_Dirty")) * 1024;
  if (s.rssBytes < 0 || s.threads <= 0 || s.privateBytes < 0) {
    return std::unexpected(Errorf("process %d: no VmRSS, Threads or Private_* lines", pid));
  }
  return s;
}

}  // namespace wy::testing
