#include <set>
#include <sstream>

#include "base/fmt.h"
#include "base/os.h"
#include "tests/integration/modules.h"

namespace wy::testing {

std::expected<std::vector<std::string>, Error> LoadedModules(int pid) {
  // Every file mapping, once: a library is mapped in several parts.
  auto maps = ReadFile(Sprintf("/proc/%d/maps", pid));
  if (!maps) return std::unexpected(maps.error());
  std::set<std::string> seen;
  std::vector<std::string> out;
  std::istringstream in(*maps);
  for (std::string line; std::getline(in, line);) {
    // address perms offset dev inode path
    const size_t slash = line.find(" /");
    if (slash == std::string::npos) continue;
    std::string path = line.substr(slash + 1);
    if (seen.insert(path).second) out.push_back(path);
  }
  return out;
}

std::vector<std::string> LateToolkitModules(const std::vector<std::string>& modules) {
  std::vector<std::string> out;
  for (const auto& m : modules) {
    if (m.find("libgtk-3") != std::string::npos) out.push_back(m);
  }
  return out;
}

}  // namespace wy::testing
