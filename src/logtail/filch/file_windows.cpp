/*
 * Does the disk buffer's file work and the standard error swap on Windows handles. An osFile owns
 * the handle File::Open made, and a savedStderr owns a duplicate of the earlier standard error, or
 * null when there was none. TakeStderr and Restore both end in pointStderrAt, which has to change
 * the C runtime's descriptor 2 and the system's handle together. Save has to come before
 * TakeStderr, or it duplicates the file instead.
 */
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cstdio>

#include "base/os.h"
#include "base/win_strings.h"
#include "logtail/filch/file.h"

namespace wy::logtail::filch {

namespace {

// Call it straight after the failing system call: another call in between may replace the last
// error.
Error pathErr(std::string_view op, const std::string& path) { return PathError(op, path, LastSysError()); }

// Points the system's standard error handle and the C runtime's descriptor 2
// at a duplicate of h (sharing its position).
Error pointStderrAt(HANDLE h) {
  HANDLE self = GetCurrentProcess();
  HANDLE dup = nullptr;
  // Works on a duplicate because the descriptor made below takes ownership of its handle; h stays
  // the caller's to close.
  if (!DuplicateHandle(self, h, self, &dup, 0, FALSE, DUPLICATE_SAME_ACCESS)) return LastSysError();
  std::fflush(stderr);
  int fd = _open_osfhandle(reinterpret_cast<intptr_t>(dup), _O_BINARY);
  if (fd < 0) {
    // No descriptor took the duplicate, so it is closed here; once one has, _close(fd) closes the
    // handle too.
    CloseHandle(dup);
    return Error::New("cannot make a descriptor for standard error");
  }
  if (_dup2(fd, 2) != 0) {
    _close(fd);
    return Error::New("cannot point descriptor 2 at the file");
  }
  _close(fd);  // descriptor 2 keeps its own duplicate
  // Comes last, since the handle to publish is the one descriptor 2 received from _dup2.
  // Descriptor 2 owns it, so it is not closed here.
  if (!SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(_get_osfhandle(2)))) return LastSysError();
  return {};
}

class osFile final : public File {
 public:
  osFile(std::string name, HANDLE h) : name_(std::move(name)), h_(h) {}
  ~osFile() override { (void)Close(); }

  const std::string& Name() const override { return name_; }

  std::expected<int64_t, Error> Size() override {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(h_, &size)) return std::unexpected(pathErr("stat", name_));
    return static_cast<int64_t>(size.QuadPart);
  }

  std::expected<int64_t, Error> ModTime() override {
    FILETIME written{};
    if (!GetFileTime(h_, nullptr, nullptr, &written)) return std::unexpected(pathErr("stat", name_));
    // 100 ns steps since 1601.
    const int64_t t = (static_cast<int64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
    // The constant is 1970 counted in those steps, and each step is 100 ns: t = 116444736000000010
    // gives 10 * 100 = 1000 ns.
    return (t - 116444736000000000LL) * 100;
  }

  Error Rewind() override {
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(h_, zero, nullptr, FILE_BEGIN)) return pathErr("seek", name_);
    return {};
  }
  Error SeekEnd() override {
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(h_, zero, nullptr, FILE_END)) return pathErr("seek", name_);
    return {};
  }

  std::expected<size_t, Error> Read(std::span<char> p) override {
    DWORD n = 0;
    // The count is a 32-bit DWORD, so one call asks for at most 1 GiB; a larger p gets a short
    // read.
    const DWORD want = static_cast<DWORD>(std::min<size_t>(p.size(), 1 << 30));
    if (!::ReadFile(h_, p.data(), want, &n, nullptr)) return std::unexpected(pathErr("read", name_));
    return n;
  }

  Error Write(std::string_view p) override {
    while (!p.empty()) {
      DWORD n = 0;
      // Cuts p to fit a DWORD: 2.5 GiB goes out as 1, 1 and 0.5 GiB if each call takes all it is
      // offered.
      const DWORD want = static_cast<DWORD>(std::min<size_t>(p.size(), 1 << 30));
      if (!::WriteFile(h_, p.data(), want, &n, nullptr)) return pathErr("write", name_);
      p.remove_prefix(n);
    }
    return {};
  }

  // SetEndOfFile cuts at the current position, so the position is saved, moved to size and put
  // back.
  Error Truncate(int64_t size) override {
    LARGE_INTEGER here{}, zero{}, at{};
    if (!SetFilePointerEx(h_, zero, &here, FILE_CURRENT)) return pathErr("truncate", name_);
    at.QuadPart = size;
    if (!SetFilePointerEx(h_, at, nullptr, FILE_BEGIN) || !SetEndOfFile(h_)) {
      // Built before the seek back, which could overwrite the last error.
      Error err = pathErr("truncate", name_);
      SetFilePointerEx(h_, here, nullptr, FILE_BEGIN);
      return err;
    }
    // Like ftruncate, the position stays where it was.
    if (!SetFilePointerEx(h_, here, nullptr, FILE_BEGIN)) return pathErr("truncate", name_);
    return {};
  }

  Error Close() override {
    if (!h_) return {};
    HANDLE h = h_;
    // Null marks a closed file, so a second Close, such as the destructor's, does nothing.
    h_ = nullptr;
    if (!CloseHandle(h)) return pathErr("close", name_);
    return {};
  }

  Error TakeStderr() override { return pointStderrAt(h_); }

 private:
  std::string name_;
  HANDLE h_;
};

class savedStderr final : public SavedStderr {
 public:
  explicit savedStderr(HANDLE h) : h_(h) {}
  ~savedStderr() override {
    if (h_) CloseHandle(h_);
  }
  Error Restore() override {
    if (!h_) return Error::New("there was no standard error to give back");
    return pointStderrAt(h_);
  }
  std::expected<size_t, Error> Write(std::string_view p) override {
    if (!h_) return p.size();  // a GUI program started without standard error
    size_t done = 0;
    while (done < p.size()) {
      DWORD n = 0;
      DWORD want = static_cast<DWORD>(std::min<size_t>(p.size() - done, 1 << 30));
      if (!::WriteFile(h_, p.data() + done, want, &n, nullptr)) return std::unexpected(LastSysError());
      done += n;
    }
    return done;
  }

 private:
  HANDLE h_;
};

}  // namespace

std::expected<std::unique_ptr<File>, Error> File::Open(const std::string& path) {
  // OPEN_ALWAYS keeps the content of an existing file, and the share flags let others read, write,
  // rename or delete it while it is open here.
  HANDLE h = CreateFileW(Utf8ToWide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  // Failure is INVALID_HANDLE_VALUE, not null, which leaves null free as the closed mark in
  // osFile.
  if (h == INVALID_HANDLE_VALUE) return std::unexpected(pathErr("open", path));
  return std::make_unique<osFile>(path, h);
}

std::expected<std::unique_ptr<SavedStderr>, Error> SavedStderr::Save() {
  // A GUI program may have no standard error at all: then there is nothing to
  // give back, but the take-over still works.
  HANDLE cur = GetStdHandle(STD_ERROR_HANDLE);
  HANDLE dup = nullptr;
  if (cur && cur != INVALID_HANDLE_VALUE) {
    HANDLE self = GetCurrentProcess();
    // A failed duplication counts as having no standard error: Save still succeeds, Write discards
    // its text and Restore reports an error.
    if (!DuplicateHandle(self, cur, self, &dup, 0, FALSE, DUPLICATE_SAME_ACCESS)) dup = nullptr;
  }
  return std::make_unique<savedStderr>(dup);
}

}  // namespace wy::logtail::filch
