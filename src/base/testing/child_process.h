#pragma once

// Child processes for integration tests: start a program with arguments, read
// its standard output line by line with timeouts, end it and collect its exit
// code. One implementation per platform (posix_spawn, CreateProcessW); the
// line reading and waiting here are portable.

#include <condition_variable>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/clock.h"
#include "base/error.h"

namespace wy::testing {

struct ProcessOptions {
  std::vector<std::string> args;  // the arguments after the program's own name
  // "NAME=value" entries set for the child on top of this process's environment.
  std::vector<std::string> env;
  // Standard error into the same pipe as standard output; otherwise the child
  // shares this process's standard error.
  bool mergeStderr = false;
};

namespace detail {

// What each platform provides: one started process and the reading end of its
// output pipe.
class osProcess {
 public:
  virtual ~osProcess() = default;
  // Reads some output; ErrEOF once every writer of the pipe is gone.
  virtual std::expected<size_t, Error> Read(std::span<char> p) = 0;
  // Waits until the process has ended and returns its exit code.
  virtual int WaitExit() = 0;
  // force: end it at once; otherwise ask it to end (where the platform can).
  virtual void Signal(bool force) = 0;
  virtual int Pid() const = 0;
};

std::expected<std::unique_ptr<osProcess>, Error> spawn(const std::string& path, const ProcessOptions& opts);
std::string executablePath();
bool terminateIsGraceful();

}  // namespace detail

class ChildProcess {
 public:
  // Starts the program at path. On Windows a host path ("/tmp/x.exe", as a
  // build under Wine knows its files) is taken as the same file on drive Z:.
  static std::expected<std::unique_ptr<ChildProcess>, Error> Start(const std::string& path,
                                                                   ProcessOptions opts = {});
  // Kills a child that still runs, then waits for it and its output.
  ~ChildProcess();

  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The next line of output without its line end ("\n" with any "\r" before it). ErrEOF once
  // the output ended and every line was read; ErrDeadlineExceeded when no
  // line came within timeout. A last line without a line end counts too.
  std::expected<std::string, Error> ReadLine(Duration timeout);
  // Reads lines until one contains text and returns it; the lines passed over
  // stay in Output().
  std::expected<std::string, Error> WaitForLine(std::string_view text, Duration timeout);
  // Every line returned or passed over so far, for test failure messages.
  std::vector<std::string> Output() const;
  // Output() as one text, a line each.
  std::string OutputText() const;

  // Asks the child to end: SIGTERM on Linux. Windows has no such request for
  // a console-less child, so there it is TerminateProcess with exit code 1.
  void Terminate();
  // Whether Terminate lets the child end by itself (and choose its exit code).
  static bool TerminateIsGraceful() { return detail::terminateIsGraceful(); }
  // Ends the child at once: SIGKILL, TerminateProcess.
  void Kill();
  // The exit code once the child ended (on Linux 128 + the signal number for a
  // death by signal); ErrDeadlineExceeded when it still runs after timeout.
  std::expected<int, Error> Wait(Duration timeout);
  bool Exited() const;
  int Pid() const { return pid_; }

  // This program's own executable, so a test can start itself as the child.
  static std::string ExecutablePath();

 private:
  explicit ChildProcess(std::unique_ptr<detail::osProcess> p);
  void readLoop();

  std::unique_ptr<detail::osProcess> proc_;
  int pid_ = 0;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::string> lines_;  // complete lines not yet returned
  std::vector<std::string> seen_;  // lines returned or passed over
  bool eof_ = false;
  std::optional<int> exitCode_;
  std::thread reader_;
  std::thread waiter_;
};

}  // namespace wy::testing
