#pragma once

// What the child-process tests of pie share across their platform files.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/event.h"
#include "pie/pie.h"

namespace wy::pie::testing {

// This program's path and its own arguments (argv[0] first).
std::string selfPath();
std::vector<std::string> ownArgs();

// A pipe for a child's standard error: the child gets write; the test reads.
struct errPipe {
  OSFile write;
  std::unique_ptr<ReadCloser> read;
  std::function<void()> closeWrite;  // once the child has its copy
};
errPipe makeErrPipe();
// Everything until the end of the stream.
std::string readAll(Reader& r);

// Starts this program as a child in mode, with args after it; errStream is
// its standard error (this process's own when unset).
std::unique_ptr<Server> startChild(const std::string& mode, const std::vector<std::string>& args = {},
                                   std::optional<OSFile> errStream = std::nullopt);

// The platform's child modes: the exit code when mode is one of them.
std::optional<int> platformChild(const std::string& mode, const std::vector<std::string>& args);

// Sends one request line as the window process would, on this process's
// standard output; and reads one line from its standard input.
void writeLine(const std::string& line);
std::string readLine();

// A child linked to this process and served on a thread; what it reports
// with t.Report arrives in reports.
struct linked {
  std::unique_ptr<Server> server;
  std::thread loop;
  std::mutex mu;
  std::vector<std::string> reports;
  Event isReady, held;
  std::map<std::string, Event> gates;

  linked(const std::string& mode, const std::vector<std::string>& args = {},
         std::optional<OSFile> errStream = std::nullopt);
  ~linked() {
    if (loop.joinable()) loop.join();
  }
  // Waits until the serve loop has returned.
  void served() { loop.join(); }
  std::vector<std::string> got() {
    std::lock_guard lock(mu);
    return reports;
  }
};

}  // namespace wy::pie::testing
