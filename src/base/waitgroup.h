#pragma once

// WaitGroup: waits for a counted set of tasks to finish. Add before starting
// each task, Done when it ends, Wait until the count is back at zero.

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace wy {

class WaitGroup {
 public:
  void Add(int n = 1) {
    std::lock_guard lock(mu_);
    count_ += n;
    if (count_ < 0) {
      // A Done without its Add: a bug in the caller, as in Go, not a state to go on from.
      std::fputs("wy: negative WaitGroup counter\n", stderr);
      std::abort();
    }
    if (count_ == 0) zero_.notify_all();
  }
  void Done() { Add(-1); }
  void Wait() {
    std::unique_lock lock(mu_);
    zero_.wait(lock, [&] { return count_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable zero_;
  int count_ = 0;
};

}  // namespace wy
