#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <mutex>

#include "base/fmt.h"
#include "base/os.h"
#include "base/testing/child_process.h"

extern char** environ;

namespace wy::testing::detail {
namespace {

class linuxProcess final : public osProcess {
 public:
  linuxProcess(pid_t pid, int out) : pid_(pid), out_(out) {}
  ~linuxProcess() override { ::close(out_); }

  std::expected<size_t, Error> Read(std::span<char> p) override {
    for (;;) {
      ssize_t n = ::read(out_, p.data(), p.size());
      if (n > 0) return static_cast<size_t>(n);
      if (n == 0) return std::unexpected(ErrEOF);
      if (errno != EINTR) return std::unexpected(LastSysError());
    }
  }

  int WaitExit() override {
    // Wait without reaping first, so Signal never hits a reused process id.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    std::lock_guard lock(mu_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
  }

  void Signal(bool force) override {
    std::lock_guard lock(mu_);
    if (!reaped_) ::kill(pid_, force ? SIGKILL : SIGTERM);
  }

  int Pid() const override { return static_cast<int>(pid_); }

 private:
  pid_t pid_;
  int out_;
  std::mutex mu_;
  bool reaped_ = false;
};

// The entry's name: what comes before '='.
std::string_view envName(std::string_view entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

std::expected<std::unique_ptr<osProcess>, Error> spawn(const std::string& path, const ProcessOptions& opts) {
  std::vector<std::string> env;
  for (char** e = environ; *e; e++) {
    bool replaced = false;
    for (const auto& o : opts.env) replaced = replaced || envName(o) == envName(*e);
    if (!replaced) env.emplace_back(*e);
  }
  env.insert(env.end(), opts.env.begin(), opts.env.end());
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  std::vector<std::string> args{path};
  args.insert(args.end(), opts.args.begin(), opts.args.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) < 0) return std::unexpected(Errorf("pipe: %v", LastSysError()));
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], STDOUT_FILENO);
  if (opts.mergeStderr) posix_spawn_file_actions_adddup2(&fa, fds[1], STDERR_FILENO);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  if (rc != 0) {
    ::close(fds[0]);
    return std::unexpected(Errorf("start %s: %v", path, SysError(rc)));
  }
  return std::make_unique<linuxProcess>(pid, fds[0]);
}

std::string executablePath() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
}

bool terminateIsGraceful() { return true; }

}  // namespace wy::testing::detail
