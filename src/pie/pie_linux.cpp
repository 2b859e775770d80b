#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "base/fmt.h"
#include "base/os.h"
#include "pie/pie_internal.h"

extern char** environ;

namespace wy::pie {

OSFile StderrFile() { return {STDERR_FILENO}; }

namespace detail {

std::expected<size_t, Error> readHandle(osHandle h, std::span<char> p) {
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(h), p.data(), p.size());
    if (n > 0) return static_cast<size_t>(n);
    if (n == 0) return std::unexpected(ErrEOF);
    if (errno != EINTR) return std::unexpected(LastSysError());
  }
}

Error writeHandle(osHandle h, std::string_view p) {
  // A reader that went away must not end the process with SIGPIPE: the
  // signal is held back in this thread and a pending one taken off again.
  sigset_t pipeSet, old, pending;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  sigpending(&pending);
  const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipeSet, &old);
  Error err;
  while (!p.empty()) {
    const ssize_t n = ::write(static_cast<int>(h), p.data(), p.size());
    if (n >= 0) {
      p.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    err = LastSysError();
    if (errno == EPIPE && !wasPending) {
      const timespec zero{};
      while (::sigtimedwait(&pipeSet, nullptr, &zero) < 0 && errno == EINTR) {
      }
    }
    break;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return err;
}

Error closeHandle(osHandle h) { return ::close(static_cast<int>(h)) < 0 ? LastSysError() : Error(); }

// A read or write on a pipe cannot be made to return from here; it returns
// when the other end goes.
void cancelHandle(osHandle) {}

osHandle stdinHandle() { return STDIN_FILENO; }
osHandle stdoutHandle() { return STDOUT_FILENO; }

void nullStdHandle(osHandle h) {
  const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) {
    ::close(static_cast<int>(h));
    return;
  }
  ::dup2(null, static_cast<int>(h));
  ::close(null);
}

std::expected<std::pair<osHandle, osHandle>, Error> takeStdLink() {
  // Close-on-exec copies above the standard three; then descriptors 0 and 1,
  // which every child gets, name the null device.
  const int in = ::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
  if (in < 0) return std::unexpected(Errorf("take link: %v", LastSysError()));
  const int out = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  const int null = out < 0 ? -1 : ::open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) {
    Error err = Errorf("take link: %v", LastSysError());
    ::close(in);
    if (out >= 0) ::close(out);
    return std::unexpected(err);
  }
  Error err;
  for (int fd : {STDIN_FILENO, STDOUT_FILENO})
    while (::dup2(null, fd) < 0) {
      if (errno != EINTR) {
        err = Errorf("take link: dup2: %v", LastSysError());
        break;
      }
    }
  ::close(null);
  if (err) {
    ::close(in);
    ::close(out);
    return std::unexpected(err);
  }
  return std::pair<osHandle, osHandle>{in, out};
}

namespace {

std::string signalName(int sig) {
  switch (sig) {
    case SIGINT:
      return "interrupt";
    case SIGKILL:
      return "killed";
    case SIGTERM:
      return "terminated";
    case SIGPIPE:
      return "broken pipe";
    case SIGSEGV:
      return "segmentation fault";
    case SIGABRT:
      return "aborted";
    default:
      return Sprintf("signal %d", sig);
  }
}

class linuxChild final : public osChild {
 public:
  linuxChild(pid_t pid, int pidfd) : pid_(pid), pidfd_(pidfd) {}
  ~linuxChild() override {
    if (!Wait(std::chrono::milliseconds(0))) {
      Kill();
      Wait(std::nullopt);
    }
    ::close(pidfd_);
  }

  uint32_t Pid() const override { return static_cast<uint32_t>(pid_); }

  std::optional<Error> Wait(std::optional<std::chrono::milliseconds> timeout) override {
    pollfd p{pidfd_, POLLIN, 0};
    const int ms = timeout ? static_cast<int>(timeout->count()) : -1;
    int rc;
    while ((rc = ::poll(&p, 1, ms)) < 0 && errno == EINTR) {
    }
    if (rc == 0) return std::nullopt;
    std::lock_guard lock(mu_);
    if (!outcome_) {
      int status = 0;
      pid_t r;
      while ((r = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
      }
      if (r < 0) {
        outcome_ = LastSysError();
      } else if (WIFEXITED(status)) {
        outcome_ = WEXITSTATUS(status) == 0 ? Error() : Errorf("exit status %d", WEXITSTATUS(status));
      } else {
        outcome_ = Error::New("signal: " + signalName(WTERMSIG(status)));
      }
    }
    return *outcome_;
  }

  Error Interrupt() override { return signal(SIGINT); }
  Error Kill() override { return signal(SIGKILL); }

 private:
  // Through the pidfd, so a process id that was reaped and reused is never hit.
  Error signal(int sig) {
    std::lock_guard lock(mu_);
    if (outcome_) return Error::New("os: process already finished");
    if (::syscall(SYS_pidfd_send_signal, pidfd_, sig, nullptr, 0) < 0) return LastSysError();
    return {};
  }

  pid_t pid_;
  int pidfd_;
  std::mutex mu_;
  std::optional<Error> outcome_;  // once reaped
};

// fd moved to 3 or above, so that placing the child's 0, 1 and 2 never
// overwrites another of them.
int aboveStdio(int fd) {
  if (fd > STDERR_FILENO) return fd;
  const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  ::close(fd);
  return moved;
}

std::expected<std::array<int, 2>, Error> makePipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) < 0) return std::unexpected(Errorf("pipe: %v", LastSysError()));
  std::array<int, 2> p{aboveStdio(fds[0]), aboveStdio(fds[1])};
  if (p[0] < 0 || p[1] < 0) {
    const Error err = LastSysError();
    for (int fd : p) {
      if (fd >= 0) ::close(fd);
    }
    return std::unexpected(Errorf("pipe: %v", err));
  }
  return p;
}

}  // namespace

osHandle childJob() { return 0; }

std::expected<spawned, Error> spawn(OSFile errStream, const std::string& path,
                                    const std::vector<std::string>& args) {
  std::vector<std::string> argvs{path};
  argvs.insert(argvs.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argvs) argv.push_back(a.data());
  argv.push_back(nullptr);

  auto in = makePipe();
  if (!in) return std::unexpected(in.error());
  auto out = makePipe();
  if (!out) {
    for (int fd : *in) ::close(fd);
    return std::unexpected(out.error());
  }
  int errFd = static_cast<int>(errStream.handle);
  const bool ownErr = errFd <= STDOUT_FILENO;  // would be overwritten by 0 or 1 first
  if (ownErr) errFd = ::fcntl(errFd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, (*in)[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&fa, (*out)[1], STDOUT_FILENO);
  if (errFd >= 0) {
    posix_spawn_file_actions_adddup2(&fa, errFd, STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&fa, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  // Nothing else of ours reaches the child, whether close-on-exec or not.
  posix_spawn_file_actions_addclosefrom_np(&fa, STDERR_FILENO + 1);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, path.c_str(), &fa, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  if (ownErr && errFd >= 0) ::close(errFd);
  ::close((*in)[0]);
  ::close((*out)[1]);
  if (rc != 0) {
    ::close((*in)[1]);
    ::close((*out)[0]);
    return std::unexpected(Errorf("fork/exec %s: %v", path, SysError(rc)));
  }
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) {
    const Error err = LastSysError();
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    ::close((*in)[1]);
    ::close((*out)[0]);
    return std::unexpected(Errorf("pidfd_open: %v", err));
  }
  return spawned{std::make_unique<linuxChild>(pid, pidfd), (*out)[0], (*in)[1]};
}

}  // namespace detail
}  // namespace wy::pie
