#include <limits.h>
#include <unistd.h>

#include "base/os.h"
#include "paths/paths.h"

namespace wy::paths {

std::expected<std::string, Error> Executable() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n < 0) return std::unexpected(PathError("readlink", "/proc/self/exe", LastSysError()));
  return std::string(buf, static_cast<size_t>(n));
}

std::string TempDir() {
  std::string dir = Getenv("TMPDIR").value_or("");
  return dir.empty() ? "/tmp" : dir;
}

}  // namespace wy::paths
