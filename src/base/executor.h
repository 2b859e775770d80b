#pragma once

// Executor: a few long-lived worker threads that run posted work. Work that
// mostly waits (a click handler, a timer callback, one diagnostics request,
// an icon refresh) runs here instead of on a thread of its own, so the
// process's thread count does not grow with the network or with its callers.
//
//   Executor tray("tray worker");           // one worker: work runs in order
//   tray.Post([&] { copyAddress(ip); });
//   SharedExecutor().Post(fn);              // the process-wide pool
//
// Workers start on first use, up to the maximum, and then live until Close
// (or the process's end). An Executor is a cheap handle; copies share the
// workers. Close refuses later work, lets the workers finish what was posted
// and joins them.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

namespace wy {

class Executor {
 public:
  // maxThreads workers at most (at least 1); with 1, work runs in the order
  // it was posted, one piece at a time.
  explicit Executor(std::string name, size_t maxThreads = 1);

  // Queues fn; false (and fn dropped) once the executor is closed.
  bool Post(std::function<void()> fn) const;
  // Waits until nothing is queued or running. Not from one of its workers.
  void Drain() const;
  // Refuses later work, runs what is queued and joins the workers. Not from
  // one of its workers; later calls do nothing.
  void Close() const;
  // Workers started so far.
  size_t Threads() const;

 private:
  struct State;
  std::shared_ptr<State> s_;
};

// The process's pool for short jobs that have no executor of their own:
// timer callbacks among them. Never closed.
Executor& SharedExecutor();

}  // namespace wy
