#include <algorithm>
#include <filesystem>

#include "atomicfile/atomicfile.h"

namespace wy::atomicfile {
namespace {

namespace fs = std::filesystem;

fs::path pathOf(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }

// "<name>.tmp<digits>", the names WriteFile gives its temporary files.
bool isLeftoverOf(const std::u8string& candidate, const std::u8string& name) {
  const std::u8string prefix = name + u8".tmp";
  if (candidate.size() <= prefix.size() || !candidate.starts_with(prefix)) return false;
  return std::all_of(candidate.begin() + static_cast<std::ptrdiff_t>(prefix.size()), candidate.end(),
                     [](char8_t c) { return c >= u8'0' && c <= u8'9'; });
}

}  // namespace

int RemoveLeftovers(const std::string& path, std::chrono::seconds minAge) {
  const fs::path target = pathOf(path);
  const std::u8string name = target.filename().u8string();
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  const auto cutoff = fs::file_time_type::clock::now() - minAge;
  int removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fileEc;
    if (!isLeftoverOf(it->path().filename().u8string(), name) || !it->is_regular_file(fileEc)) continue;
    auto written = it->last_write_time(fileEc);
    if (fileEc || written > cutoff) continue;
    if (fs::remove(it->path(), fileEc)) removed++;
  }
  return removed;
}

}  // namespace wy::atomicfile
