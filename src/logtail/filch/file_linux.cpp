/*
 * Wraps Linux file descriptors for the disk buffer and for swapping standard error. File::Open
 * hands out an osFile that owns its descriptor, and SavedStderr::Save a savedStderr that owns a
 * copy of descriptor 2. Save has to run before TakeStderr, or the copy already points at the file.
 * Both swaps go through dup2, so the object that lent its descriptor may be closed afterwards
 * while descriptor 2 goes on working.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include <cerrno>
#include <cstdio>

#include "base/os.h"
#include "logtail/filch/file.h"

namespace wy::logtail::filch {

namespace {

Error pathErr(std::string_view op, const std::string& path) { return PathError(op, path, LastSysError()); }

// Writes all of p, going on after signals; false with errno set on failure.
bool writeAll(int fd, std::string_view p) {
  while (!p.empty()) {
    ssize_t n = ::write(fd, p.data(), p.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    // A write may take only part of p; the loop goes on with the rest.
    p.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

class osFile final : public File {
 public:
  osFile(std::string name, int fd) : name_(std::move(name)), fd_(fd) {}
  ~osFile() override { (void)Close(); }

  const std::string& Name() const override { return name_; }

  std::expected<int64_t, Error> Size() override {
    struct stat st {};
    if (fstat(fd_, &st) != 0) return std::unexpected(pathErr("stat", name_));
    return static_cast<int64_t>(st.st_size);
  }

  std::expected<int64_t, Error> ModTime() override {
    struct stat st {};
    if (fstat(fd_, &st) != 0) return std::unexpected(pathErr("stat", name_));
    return static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  }

  Error Rewind() override {
    if (lseek(fd_, 0, SEEK_SET) < 0) return pathErr("seek", name_);
    return {};
  }
  Error SeekEnd() override {
    if (lseek(fd_, 0, SEEK_END) < 0) return pathErr("seek", name_);
    return {};
  }

  std::expected<size_t, Error> Read(std::span<char> p) override {
    for (;;) {
      ssize_t n = ::read(fd_, p.data(), p.size());
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return std::unexpected(pathErr("read", name_));
    }
  }

  Error Write(std::string_view p) override {
    if (!writeAll(fd_, p)) return pathErr("write", name_);
    return {};
  }

  // ftruncate leaves the position alone: after Truncate(0) at position 100, a write without Rewind
  // first lands at 100, behind a gap of zeros.
  Error Truncate(int64_t size) override {
    if (ftruncate(fd_, size) != 0) return pathErr("truncate", name_);
    return {};
  }

  Error Close() override {
    if (fd_ < 0) return {};
    int fd = fd_;
    // Cleared before the close, so the destructor cannot close the same number again after another
    // open has been given it.
    fd_ = -1;
    if (::close(fd) != 0) return pathErr("close", name_);
    return {};
  }

  Error TakeStderr() override {
    // Text still buffered must reach the old target before descriptor 2 changes.
    std::fflush(stderr);
    if (dup2(fd_, STDERR_FILENO) < 0) return LastSysError();
    return {};
  }

 private:
  std::string name_;
  int fd_;
};

class savedStderr final : public SavedStderr {
 public:
  explicit savedStderr(int fd) : fd_(fd) {}
  ~savedStderr() override { ::close(fd_); }
  Error Restore() override {
    std::fflush(stderr);
    if (dup2(fd_, STDERR_FILENO) < 0) return LastSysError();
    return {};
  }
  std::expected<size_t, Error> Write(std::string_view p) override {
    if (!writeAll(fd_, p)) return std::unexpected(LastSysError());
    return p.size();
  }

 private:
  int fd_;
};

}  // namespace

std::expected<std::unique_ptr<File>, Error> File::Open(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(pathErr("open", path));
  return std::make_unique<osFile>(path, fd);
}

std::expected<std::unique_ptr<SavedStderr>, Error> SavedStderr::Save() {
  // Asks for a number of at least 3, so the copy never lands in the slot of a closed standard
  // descriptor; exec'd programs do not inherit it.
  int fd = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) return std::unexpected(LastSysError());
  return std::make_unique<savedStderr>(fd);
}

}  // namespace wy::logtail::filch
