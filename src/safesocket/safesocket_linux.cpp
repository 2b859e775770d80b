#include <dirent.h>
#include <unistd.h>

#include <climits>
#include <cstdio>

#include "base/os.h"
#include "safesocket/safesocket.h"

namespace wy::safesocket {

std::expected<PortAndToken, Error> LocalTCPPortAndToken() {
  return std::unexpected(Error::New("no token discovery"));
}

std::expected<std::vector<std::string>, Error> processNames() {
  DIR* d = ::opendir("/proc");
  if (!d) return std::unexpected(PathError("open", "/proc", LastSysError()));
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::string base = std::string("/proc/") + e->d_name;
    // The executable's file name; other users' processes hide it, so fall
    // back to the (shortened) command name.
    char buf[PATH_MAX];
    ssize_t n = ::readlink((base + "/exe").c_str(), buf, sizeof buf);
    if (n > 0) {
      std::string_view p(buf, static_cast<size_t>(n));
      if (p.ends_with(" (deleted)")) p.remove_suffix(10);
      names.emplace_back(p.substr(p.find_last_of('/') + 1));
      continue;
    }
    auto comm = ReadFile(base + "/comm");
    if (comm && !comm->empty()) {
      if (comm->back() == '\n') comm->pop_back();
      names.push_back(std::move(*comm));
    }
  }
  ::closedir(d);
  return names;
}

}  // namespace wy::safesocket
