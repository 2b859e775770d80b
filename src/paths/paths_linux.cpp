#include <limits.h>
#include <unistd.h>

#include "base/fmt.h"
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

std::expected<std::string, Error> RoamingAppData() {
  if (auto x = Getenv("XDG_CONFIG_HOME"); x && !x->empty() && x->front() == '/') return *x;
  auto home = Getenv("HOME");
  if (!home || home->empty())
    return std::unexpected(Errorf("neither $XDG_CONFIG_HOME nor $HOME are defined"));
  return JoinPath(*home, ".config");
}

namespace {

// $var when it is absolute, else ~/<fallback>; empty without a home.
std::string xdgDir(std::string_view var, std::string_view fallback) {
  if (auto x = Getenv(var); x && !x->empty() && x->front() == '/') return *x;
  std::string home = Getenv("HOME").value_or("");
  return home.empty() ? std::string() : JoinPath(home, fallback);
}

}  // namespace

std::string ProgramData() { return xdgDir("XDG_DATA_HOME", ".local/share"); }
std::string LocalAppData() { return xdgDir("XDG_STATE_HOME", ".local/state"); }

}  // namespace wy::paths
