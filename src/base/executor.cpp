#include "base/executor.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "base/task.h"

namespace wy {

// How many workers the shared pool may start. Timer callbacks are short; a
// few workers keep one slow callback from holding up the others.
constexpr size_t kSharedThreads = 4;

struct Executor::State {
  State(std::string n, size_t m) : name(std::move(n)), maxThreads(std::max<size_t>(m, 1)) {}
  void work() {
    std::unique_lock lock(mu);
    for (;;) {
      ++idle;
      changed.notify_all();  // Drain may be waiting for the last piece
      changed.wait(lock, [&] { return !queue.empty() || closed; });
      --idle;
      if (queue.empty()) return;  // closed and drained
      auto fn = std::move(queue.front());
      queue.pop_front();
      ++running;
      lock.unlock();
      fn();
      fn = nullptr;  // whatever it captured goes before the next piece starts
      lock.lock();
      --running;
    }
  }

  const std::string name;
  const size_t maxThreads;
  std::mutex mu;
  std::condition_variable changed;
  std::deque<std::function<void()>> queue;
  std::vector<std::jthread> workers;
  size_t idle = 0, running = 0;
  bool closed = false;
};

Executor::Executor(std::string name, size_t maxThreads)
    : s_(std::make_shared<State>(std::move(name), maxThreads)) {}

bool Executor::Post(std::function<void()> fn) const {
  std::lock_guard lock(s_->mu);
  if (s_->closed) return false;
  s_->queue.push_back(std::move(fn));
  // A new worker only when every worker is busy with something else.
  if (s_->idle < s_->queue.size() && s_->workers.size() < s_->maxThreads) {
    s_->workers.push_back(GoJoinable(s_->name, [s = s_] { s->work(); }));
  }
  s_->changed.notify_one();
  return true;
}

void Executor::Drain() const {
  std::unique_lock lock(s_->mu);
  s_->changed.wait(lock, [&] { return s_->queue.empty() && s_->running == 0; });
}

void Executor::Close() const {
  std::vector<std::jthread> workers;
  {
    std::lock_guard lock(s_->mu);
    s_->closed = true;
    workers.swap(s_->workers);
  }
  s_->changed.notify_all();
  workers.clear();  // joins
}

size_t Executor::Threads() const {
  std::lock_guard lock(s_->mu);
  return s_->workers.size();
}

Executor& SharedExecutor() {
  static auto* shared =
      new Executor("shared pool", kSharedThreads);  // its workers outlive static destruction
  return *shared;
}

}  // namespace wy
