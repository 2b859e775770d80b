#include <windows.h>
#include <sddl.h>

#include "base/fmt.h"
#include "base/os.h"
#include "base/win_strings.h"
#include "fifo/fifo.h"
#include "util/winutil/winutil.h"

namespace wy::fifo {
namespace {

constexpr DWORD kInstances = PIPE_UNLIMITED_INSTANCES;  // 255
constexpr DWORD kBufferSize = 512;
constexpr int kCreateRounds = 16;
constexpr std::string_view kPipePrefix = "\\\\.\\pipe\\";

Error wrap(std::string_view msg, const Error& cause) { return Errorf("%s: %w", msg, cause); }

std::expected<std::wstring, Error> pipePath(std::string_view name) {
  if (name.find('\0') != std::string_view::npos)
    return std::unexpected(wrap("invalid filename", Error::New("invalid argument")));
  return Utf8ToWide(std::string(kPipePrefix) + std::string(name));
}

// A pipe only this user (and the system) may open.
struct ownerOnly {
  SECURITY_ATTRIBUTES sa{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
  PSECURITY_DESCRIPTOR sd = nullptr;
  ownerOnly() {
    auto sids = util::winutil::GetCurrentUserSIDs();
    if (!sids) return;
    std::wstring sddl = Utf8ToWide("D:P(A;;GA;;;" + sids->user + ")(A;;GA;;;SY)");
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr)) {
      sa.lpSecurityDescriptor = sd;
    }
  }
  ~ownerOnly() {
    if (sd) LocalFree(sd);
  }
};

class namedPipe final : public FIFO {
 public:
  namedPipe(HANDLE h, std::string name) : pipeHandle(h), name(std::move(name)) {}
  ~namedPipe() override { Close(); }

  std::expected<size_t, Error> Read(std::span<char> p) override {
    DWORD n = 0;
    if (!::ReadFile(pipeHandle, p.data(), static_cast<DWORD>(p.size()), &n, nullptr)) {
      DWORD code = GetLastError();
      if (code == ERROR_MORE_DATA) return n;  // the rest of the message follows
      if (code == ERROR_BROKEN_PIPE || code == ERROR_PIPE_NOT_CONNECTED) return std::unexpected(ErrEOF);
      return std::unexpected(SysError(code));
    }
    if (n == 0 && !p.empty()) return std::unexpected(ErrEOF);
    return n;
  }
  std::expected<size_t, Error> Write(std::string_view p) override {
    DWORD n = 0;
    if (!::WriteFile(pipeHandle, p.data(), static_cast<DWORD>(p.size()), &n, nullptr))
      return std::unexpected(LastSysError());
    return n;
  }
  void Interrupt() override {
    // Forces the writer's end closed: a pending read fails and the instance
    // is free; the handle stays valid until Close.
    if (pipeHandle == INVALID_HANDLE_VALUE) return;
    CancelIoEx(pipeHandle, nullptr);
    DisconnectNamedPipe(pipeHandle);
  }
  Error CheckReader(uint32_t pid) override {
    ULONG got = 0;
    if (!GetNamedPipeServerProcessId(pipeHandle, &got)) return LastSysError();
    if (got != pid) return Errorf("made by process %d, not %d", got, pid);
    return {};
  }
  Error Close() override {
    if (pipeHandle == INVALID_HANDLE_VALUE) return Error::New("already closed");
    CloseHandle(pipeHandle);
    pipeHandle = INVALID_HANDLE_VALUE;
    return {};
  }

 private:
  HANDLE pipeHandle;
  std::string name;
};

HANDLE createPipe(const std::wstring& path, bool nonblock) {
  static ownerOnly security;
  DWORD mode = PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_REJECT_REMOTE_CLIENTS |
               (nonblock ? PIPE_NOWAIT : PIPE_WAIT);
  return CreateNamedPipeW(path.c_str(), PIPE_ACCESS_DUPLEX, mode, kInstances, kBufferSize, kBufferSize, 0,
                          security.sa.lpSecurityDescriptor ? &security.sa : nullptr);
}

// The server at the other end may only learn who we are, never act as us.
HANDLE openExisting(const std::wstring& path, DWORD access) {
  return CreateFileW(path.c_str(), access, 0, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr);
}

std::expected<std::unique_ptr<FIFO>, Error> openReader(std::string_view name, const std::wstring& path,
                                                       int flags) {
  bool create = flags & O_CREAT_, excl = flags & O_EXCL_, nonblock = flags & O_NONBLOCK_;
  if (excl && !create) return std::unexpected(Error::New("unknown open mode"));
  for (;;) {
    HANDLE h = INVALID_HANDLE_VALUE;
    DWORD code = ERROR_SUCCESS;
    if (create && excl) {
      h = createPipe(path, nonblock);
      code = GetLastError();
    } else if (create) {
      for (int round = 0; round < kCreateRounds; round++) {
        h = openExisting(path, GENERIC_READ);
        code = GetLastError();
        if (h != INVALID_HANDLE_VALUE || code != ERROR_FILE_NOT_FOUND) break;
        h = createPipe(path, nonblock);
        code = GetLastError();
        if (h != INVALID_HANDLE_VALUE || code != ERROR_ALREADY_EXISTS) break;
      }
    } else {
      h = openExisting(path, GENERIC_READ);
      code = GetLastError();
    }
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(wrap("open/create file failed", SysError(code)));
    if (nonblock) return std::make_unique<namedPipe>(h, std::string(name));
    if (ConnectNamedPipe(h, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) {
      return std::make_unique<namedPipe>(h, std::string(name));
    }
    code = GetLastError();
    if (code == ERROR_NO_DATA) {
      // A writer came and left without data: wait for the next one.
      DisconnectNamedPipe(h);
      CloseHandle(h);
      continue;
    }
    // Any other failure would fail again at once (a handle that is a client
    // of another process's pipe cannot wait for writers): report it, and the
    // caller pauses before it tries again.
    CloseHandle(h);
    return std::unexpected(wrap("connectNamedPipe failed", SysError(code)));
  }
}

std::expected<std::unique_ptr<FIFO>, Error> openWriter(const std::wstring& path, const std::string& name,
                                                       int flags) {
  for (;;) {
    HANDLE h = openExisting(path, GENERIC_WRITE);
    if (h != INVALID_HANDLE_VALUE) {
      DWORD mode = PIPE_READMODE_MESSAGE;
      if (!SetNamedPipeHandleState(h, &mode, nullptr, nullptr)) {
        Error err = LastSysError();
        CloseHandle(h);
        return std::unexpected(wrap("setNamedPipeHandleState failed", err));
      }
      return std::make_unique<namedPipe>(h, name);
    }
    DWORD code = GetLastError();
    if (flags & O_NONBLOCK_) return std::unexpected(wrap("create file failed", SysError(code)));
    if (code == ERROR_FILE_NOT_FOUND) {
      Sleep(100);
      continue;
    }
    if (code == ERROR_PIPE_BUSY) {
      // The one instance serves another writer. Polled like a missing pipe
      // rather than with WaitNamedPipe: under Wine that wait never returns
      // when the busy instance is closed and made anew.
      Sleep(100);
      continue;
    }
    return std::unexpected(wrap("create file failed", SysError(code)));
  }
}

}  // namespace

int RemoveDeadChannels(std::string_view /*prefix*/) { return 0; }

std::expected<std::unique_ptr<FIFO>, Error> New(std::string_view name, int flags, int /*perm*/) {
  bool writer = flags & O_WRONLY_;
  if (!writer && (flags & O_RDWR_)) return std::unexpected(Error::New("O_RDWR flag cannot be used for FIFO"));
  auto path = pipePath(name);
  if (!path) return std::unexpected(path.error());
  return writer ? openWriter(*path, std::string(name), flags) : openReader(name, *path, flags);
}

}  // namespace wy::fifo
