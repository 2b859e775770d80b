/*
 * Implements the system services with POSIX calls and glibc's heap controls. A failed call leaves
 * its reason in errno; LastSysError reads it, SysError chooses the text and sentinel, and
 * PathError adds the operation and path. Later calls may overwrite errno, so the error is built
 * before the descriptor is closed. Files are opened close-on-exec, which keeps them out of
 * programs started by this one.
 */
#include <errno.h>
#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/os.h"

namespace wy {

std::optional<std::string> Getenv(std::string_view name) {
  // A string_view need not end in NUL, so the name is copied first. The value is copied too, since
  // a later setenv may change the storage v points to.
  const char* v = ::getenv(std::string(name).c_str());
  if (!v) return std::nullopt;
  return std::string(v);
}

Error Setenv(std::string_view name, std::optional<std::string_view> value) {
  std::string n(name);
  // The temporary value lives until setenv has copied it. The 1 lets it replace an existing value.
  int rc = value ? ::setenv(n.c_str(), std::string(*value).c_str(), 1) : ::unsetenv(n.c_str());
  return rc == 0 ? Error{} : PathError("setenv", name, LastSysError());
}

Error SysError(long code) {
  char buf[256];
  // GNU strerror_r returns the text, which may or may not be buf.
  std::string text = ::strerror_r(static_cast<int>(code), buf, sizeof buf);
  // The system's texts start with a capital; log texts use lower case.
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') text[0] = static_cast<char>(text[0] - 'A' + 'a');
  switch (code) {
    case ENOENT:
      return Error::Wrap(std::move(text), ErrNotExist);
    case EEXIST:
      return Error::Wrap(std::move(text), ErrExist);
    case EACCES:
    case EPERM:
      return Error::Wrap(std::move(text), ErrPermission);
    default:
      return Error::New(std::move(text));
  }
}

Error LastSysError() { return SysError(errno); }

std::expected<std::string, Error> ReadFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(PathError("open", path, LastSysError()));
  std::string out;
  char buf[16384];
  // Reads until read returns 0 instead of trusting the file's size, which is reported as 0 for
  // many files under /proc.
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A signal arrived before any data was read; nothing is lost by trying again.
      if (errno == EINTR) continue;
      Error err = PathError("read", path, LastSysError());
      ::close(fd);
      return std::unexpected(err);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

Error RemoveFile(const std::string& path) {
  return ::unlink(path.c_str()) == 0 ? Error{} : PathError("remove", path, LastSysError());
}

Error MkdirAll(const std::string& dir, int perm) {
  if (dir.empty()) return {};
  auto kind = Stat(dir);
  if (kind && *kind == FileKind::directory) return {};
  // Starting two from the end skips a trailing slash: for "a/b/" the search begins at b and finds
  // index 1, giving the parent "a". For a one-character dir the position wraps to the maximum,
  // which searches the whole string.
  size_t slash = dir.find_last_of('/', dir.size() - 2);
  // A slash at index 0 means the parent is the root, which needs no creating.
  if (slash != std::string::npos && slash > 0) {
    if (Error err = MkdirAll(dir.substr(0, slash), perm)) return err;
  }
  if (::mkdir(dir.c_str(), static_cast<mode_t>(perm)) != 0) {
    // Taken before the stat below, which may change errno.
    Error err = LastSysError();
    struct stat st {};
    // Another process may have made the directory since the check above; that counts as success.
    if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return PathError("mkdir", dir, err);
  }
  return {};
}

namespace {

std::expected<FileKind, Error> statKind(const std::string& path, bool follow) {
  struct stat st {};
  if ((follow ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
    // ENOTDIR means that a parent in the path is not a directory, so nothing can exist at path
    // either.
    if (errno == ENOENT || errno == ENOTDIR) return FileKind::missing;
    return std::unexpected(PathError(follow ? "stat" : "lstat", path, LastSysError()));
  }
  if (S_ISDIR(st.st_mode)) return FileKind::directory;
  if (S_ISREG(st.st_mode)) return FileKind::file;
  // Reached only through lstat, as stat reports the link's target.
  if (S_ISLNK(st.st_mode)) return FileKind::symlink;
  return FileKind::other;
}

}  // namespace

std::expected<FileKind, Error> Stat(const std::string& path) { return statKind(path, true); }
std::expected<FileKind, Error> Lstat(const std::string& path) { return statKind(path, false); }

Error WriteFile(const std::string& path, std::string_view data, int perm) {
  // perm applies only when the file is created, and the umask can take bits away from it.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, static_cast<mode_t>(perm));
  if (fd < 0) return PathError("open", path, LastSysError());
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      Error err = PathError("write", path, LastSysError());
      ::close(fd);
      return err;
    }
    // write may accept only part of the data; the loop goes on with the rest.
    data.remove_prefix(static_cast<size_t>(n));
  }
  // Some file systems, NFS among them, report a failed write only at close.
  if (::close(fd) != 0) return PathError("close", path, LastSysError());
  return {};
}

namespace {

// Owns the descriptor. The lock belongs to the open file, not to the process, so closing its last
// descriptor releases it.
class flockLock final : public FileLock {
 public:
  explicit flockLock(int fd) : fd_(fd) {}
  ~flockLock() override { ::close(fd_); }

 private:
  int fd_;
};

}  // namespace

std::expected<std::unique_ptr<FileLock>, Error> TryLockFile(const std::string& path) {
  // Close-on-exec: a child that kept the descriptor would keep the lock.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(PathError("open", path, LastSysError()));
  // LOCK_NB makes a lock held elsewhere an immediate error instead of a wait.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    Error err = LastSysError();
    ::close(fd);
    return std::unexpected(PathError("flock", path, err));
  }
  return std::make_unique<flockLock>(fd);
}

const char kPathSeparator = '/';
bool IsPathSeparator(char c) { return c == '/'; }

uint32_t Getpid() { return static_cast<uint32_t>(::getpid()); }

std::string_view OSName() { return "linux"; }

// The 0 asks for no spare room to be kept at the top of the heap.
void ReleaseFreeMemory() { malloc_trim(0); }

void KeepHeapSmall() {
  // Fixed thresholds: glibc otherwise raises both after the first big block
  // is freed, and later maps then fragment the threads' heaps for good.
  mallopt(M_MMAP_THRESHOLD, 128 << 10);
  // Once the free space at the top of the heap passes 256 KiB, free gives it back to the system.
  mallopt(M_TRIM_THRESHOLD, 256 << 10);
  mallopt(M_ARENA_MAX, 2);  // a few busy threads, many idle ones
}

}  // namespace wy
