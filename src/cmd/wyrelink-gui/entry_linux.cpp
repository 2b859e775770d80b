#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "base/fmt.h"
#include "base/os.h"
#include "cmd/wyrelink-gui/entry.h"

namespace wy::gui::platform {

Error setDPIAware() { return {}; }

void fixConsole() {}

std::expected<std::string, Error> roamingAppData() {
  if (auto x = Getenv("XDG_CONFIG_HOME"); x && !x->empty() && x->front() == '/') return *x;
  auto home = Getenv("HOME");
  if (!home || home->empty())
    return std::unexpected(Errorf("neither $XDG_CONFIG_HOME nor $HOME are defined"));
  return *home + "/.config";
}

std::string joinPath(const std::string& dir, const std::string& name) { return dir + "/" + name; }

uint32_t currentPid() { return static_cast<uint32_t>(::getpid()); }

std::string_view osName() { return "linux"; }

namespace {
class FlockLock final : public FileLock {
 public:
  explicit FlockLock(int fd) : fd_(fd) {}
  ~FlockLock() override { ::close(fd_); }

 private:
  int fd_;
};
}  // namespace

std::expected<std::unique_ptr<FileLock>, Error> tryLockFile(const std::string& path) {
  // Close-on-exec: a child that kept the descriptor would keep the lock.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(PathError("open", path, LastSysError()));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    Error err = LastSysError();
    ::close(fd);
    return std::unexpected(PathError("flock", path, err));
  }
  return std::make_unique<FlockLock>(fd);
}

Error writeFile0644(const std::string& path, std::string_view content) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return PathError("open", path, LastSysError());
  while (!content.empty()) {
    ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Error err = PathError("write", path, LastSysError());
      ::close(fd);
      return err;
    }
    content.remove_prefix(static_cast<size_t>(n));
  }
  if (::close(fd) != 0) return PathError("close", path, LastSysError());
  return {};
}

}  // namespace wy::gui::platform
