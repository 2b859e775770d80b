#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>

#include "atomicfile/atomicfile.h"
#include "base/os.h"

namespace wy::atomicfile {
namespace {

std::string randomSuffix() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  return std::to_string(rng() % 1000000000);
}

}  // namespace

Error WriteFile(const std::string& path, std::string_view data, int perm) {
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; attempt++) {
    tmp = path + ".tmp" + randomSuffix();
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) return PathError("open", tmp, LastSysError());
  }
  if (fd < 0) return PathError("open", tmp, SysError(EEXIST));

  auto fail = [&](std::string_view op, Error err) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return PathError(op, tmp, err);
  };
  for (size_t off = 0; off < data.size();) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write", LastSysError());
    }
    off += static_cast<size_t>(n);
  }
  if (::fchmod(fd, static_cast<mode_t>(perm)) != 0) return fail("chmod", LastSysError());
  if (::fsync(fd) != 0) return fail("sync", LastSysError());
  int rc = ::close(fd);
  fd = -1;
  if (rc != 0) return fail("close", LastSysError());
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    Error err = LastSysError();
    ::unlink(tmp.c_str());
    return Error::Wrap("rename " + tmp + " " + path + ": " + err.Message(), err);
  }
  return {};
}

}  // namespace wy::atomicfile
