#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "base/exit.h"
#include "base/fmt.h"
#include "base/os.h"
#include "fifo/fifo.h"
#include "version/version.h"

namespace wy::fifo {
namespace {

// The folder of the channels: $XDG_RUNTIME_DIR (private to the user by its
// definition), else a per-user folder made 0700 and checked before use so that
// nobody else can plant or read a channel there.
std::expected<std::string, Error> channelDir() {
  std::string run = Getenv("XDG_RUNTIME_DIR").value_or("");
  struct stat st {};
  if (!run.empty() && ::stat(run.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return run;
  std::string dir = Sprintf("/tmp/%s-%d", version::kGUIName, ::getuid());
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(PathError("mkdir", dir, LastSysError()));
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(PathError("lstat", dir, LastSysError()));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 0077) != 0) {
    return std::unexpected(Errorf("unsafe channel folder %s: not a private folder of this user", dir));
  }
  return dir;
}

std::expected<sockaddr_un, Error> channelAddr(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos || name.find('\0') != std::string_view::npos) {
    return std::unexpected(Errorf("invalid filename: %q", name));
  }
  auto dir = channelDir();
  if (!dir) return std::unexpected(dir.error());
  std::string path = JoinPath(*dir, name);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (path.size() >= sizeof a.sun_path) return std::unexpected(Errorf("invalid filename: %q too long", path));
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  return a;
}

class socketFIFO final : public FIFO {
 public:
  explicit socketFIFO(int fd) : fd_(fd) {}
  ~socketFIFO() override { Close(); }

  std::expected<size_t, Error> Read(std::span<char> p) override {
    for (;;) {
      ssize_t n = ::read(fd_, p.data(), p.size());
      if (n > 0) return static_cast<size_t>(n);
      if (n == 0) return std::unexpected(ErrEOF);
      if (errno != EINTR) return std::unexpected(LastSysError());
    }
  }
  std::expected<size_t, Error> Write(std::string_view p) override {
    ssize_t n = ::send(fd_, p.data(), p.size(), MSG_NOSIGNAL);
    if (n < 0) return std::unexpected(LastSysError());
    return static_cast<size_t>(n);
  }
  void Interrupt() override {
    // shutdown wakes a blocked read; the descriptor stays valid until Close.
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  }
  Error CheckReader(uint32_t /*pid*/) override {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return LastSysError();
    if (cred.uid != ::getuid()) return Errorf("the reader is user %d, not %d", cred.uid, ::getuid());
    return {};
  }
  Error Close() override {
    if (fd_ < 0) return Error::New("already closed");
    ::close(fd_);
    fd_ = -1;
    return {};
  }

 private:
  int fd_;
};

// The listening socket of each channel this process reads. It stays open
// between two messages: a writer that connects while the previous message is
// being handled waits in the backlog instead of reaching a closing socket.
std::mutex listenersMu;
std::map<std::string, int> listeners;

std::expected<int, Error> listenerFor(const sockaddr_un& a, int flags) {
  std::lock_guard lock(listenersMu);
  if (auto it = listeners.find(a.sun_path); it != listeners.end()) return it->second;
  int l = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (l < 0) return std::unexpected(Errorf("open/create file failed: %w", LastSysError()));
  struct stat st {};
  // A channel left by a reader that died is only a file now.
  if (::lstat(a.sun_path, &st) == 0 && S_ISSOCK(st.st_mode) && !(flags & O_EXCL_)) ::unlink(a.sun_path);
  if (::bind(l, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || ::listen(l, 16) != 0) {
    Error err = LastSysError();
    ::close(l);
    return std::unexpected(Errorf("open/create file failed: %w", err));
  }
  ::chmod(a.sun_path, 0600);
  listeners[a.sun_path] = l;
  // The file would outlive the process: the ordinary ways to end go through
  // Exit. A killed reader's file is left to RemoveDeadChannels.
  AtExit([path = std::string(a.sun_path)] { ::unlink(path.c_str()); });
  return l;
}

std::expected<std::unique_ptr<FIFO>, Error> openReader(const sockaddr_un& a, int flags) {
  if ((flags & O_EXCL_) && !(flags & O_CREAT_)) return std::unexpected(Error::New("unknown open mode"));
  auto l = listenerFor(a, flags);
  if (!l) return std::unexpected(l.error());
  for (;;) {
    int c = ::accept4(*l, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return std::unexpected(Errorf("open/create file failed: %w", LastSysError()));
    }
    // Only processes of this user may talk to us.
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::getuid()) {
      ::close(c);
      continue;
    }
    return std::make_unique<socketFIFO>(c);
  }
}

std::expected<std::unique_ptr<FIFO>, Error> openWriter(const sockaddr_un& a, int flags) {
  for (;;) {
    int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return std::unexpected(Errorf("create file failed: %w", LastSysError()));
    if (::connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0) {
      return std::make_unique<socketFIFO>(s);
    }
    Error err = LastSysError();
    int code = errno;
    ::close(s);
    if (flags & O_NONBLOCK_) return std::unexpected(Errorf("create file failed: %w", err));
    // Not there yet, or between two messages: try again shortly.
    if (code == ENOENT || code == ECONNREFUSED) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    return std::unexpected(Errorf("create file failed: %w", err));
  }
}

// Nobody accepts on the socket file at path: connecting is refused.
bool nobodyListens(const sockaddr_un& a) {
  int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  const bool refused =
      ::connect(s, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 && errno == ECONNREFUSED;
  ::close(s);
  return refused;
}

}  // namespace

int RemoveDeadChannels(std::string_view prefix) {
  auto dir = channelDir();
  if (!dir) return 0;
  DIR* d = ::opendir(dir->c_str());
  if (!d) return 0;
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string_view name = e->d_name;
    if (!name.starts_with(prefix)) continue;
    std::string_view digits = name.substr(prefix.size());
    if (digits.empty() || digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    names.emplace_back(name);
  }
  ::closedir(d);

  int removed = 0;
  for (const std::string& name : names) {
    const pid_t pid = static_cast<pid_t>(std::stol(name.substr(prefix.size())));
    // A live process keeps its channel. The refused connection confirms the
    // death: a reader in another pid namespace has a number unknown here
    // (and sees one empty connection, which it logs and survives).
    if (pid <= 0 || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
    auto a = channelAddr(name);
    struct stat st {};
    if (!a || ::lstat(a->sun_path, &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::getuid()) continue;
    if (nobodyListens(*a) && ::unlink(a->sun_path) == 0) removed++;
  }
  return removed;
}

std::expected<std::unique_ptr<FIFO>, Error> New(std::string_view name, int flags, int /*perm*/) {
  if (!(flags & O_WRONLY_) && (flags & O_RDWR_))
    return std::unexpected(Error::New("O_RDWR flag cannot be used for FIFO"));
  auto a = channelAddr(name);
  if (!a) return std::unexpected(a.error());
  return (flags & O_WRONLY_) ? openWriter(*a, flags) : openReader(*a, flags);
}

}  // namespace wy::fifo
