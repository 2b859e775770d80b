#include "base/waitq.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace wy::detail {

std::mutex& Mu() {
  // Never destroyed: detached tasks and the timer thread may still use it while
  // the process exits.
  static auto* mu = new std::mutex;
  return *mu;
}

void WaitList::Push(Sudog* s) {
  s->list = this;
  s->next = nullptr;
  s->prev = tail;
  if (tail) {
    tail->next = s;
  } else {
    head = s;
  }
  tail = s;
}

void WaitList::Remove(Sudog* s) {
  (s->prev ? s->prev->next : head) = s->next;
  (s->next ? s->next->prev : tail) = s->prev;
  s->prev = s->next = nullptr;
  s->list = nullptr;
}

void Complete(Sudog* s, bool closed) {
  s->closed = closed;
  Waiter* w = s->waiter;
  w->fired = s->index;
  for (Sudog& o : w->sudogs) {
    if (o.list) o.list->Remove(&o);
  }
  w->cv->notify_one();
}

namespace {

// Per-thread generator for the case order; fairness, not secrecy.
uint64_t NextRandom() {
  thread_local uint64_t state = [] {
    uint64_t seed = std::hash<std::thread::id>{}(std::this_thread::get_id()) ^
                    static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return seed | 1;
  }();
  state ^= state >> 12;
  state ^= state << 25;
  state ^= state >> 27;
  return state * 0x2545F4914F6CDD1DULL;
}

// Small selects (all of this program's) keep their scratch space on the stack.
template <class T, size_t N>
class Scratch {
 public:
  explicit Scratch(size_t n) {
    if (n > N) heap_ = std::make_unique<T[]>(n);
  }
  T* data() { return heap_ ? heap_.get() : inline_; }

 private:
  T inline_[N];
  std::unique_ptr<T[]> heap_;
};

// Condition variables of waiters, reused: making one costs kernel objects on
// Windows (server round trips under Wine), and a thread_local one hangs thread
// exit with MinGW's thread library. Never destroyed; as many as ever waited at
// once. Guarded by Mu().
std::vector<std::condition_variable*>& CondPool() {
  static auto* pool = new std::vector<std::condition_variable*>;
  return *pool;
}

std::condition_variable& TakeCondLocked() {
  auto& pool = CondPool();
  if (pool.empty()) return *new std::condition_variable;
  std::condition_variable* cv = pool.back();
  pool.pop_back();
  return *cv;
}

void PutCondLocked(std::condition_variable& cv) { CondPool().push_back(&cv); }

}  // namespace

int Select(std::span<SelectCase* const> cases, bool block) {
  const size_t n = cases.size();
  Scratch<int, 8> order_buf(n);
  int* order = order_buf.data();
  for (size_t i = 0; i < n; ++i) {
    size_t j = NextRandom() % (i + 1);
    order[i] = order[j];
    order[j] = static_cast<int>(i);
  }

  std::unique_lock lock(Mu());
  for (size_t i = 0; i < n; ++i) {
    if (cases[order[i]]->TryLocked()) return order[i];
  }
  if (!block) return -1;

  Scratch<Sudog, 8> sudog_buf(n);
  std::condition_variable& cv = TakeCondLocked();
  Waiter w{&cv, std::span<Sudog>(sudog_buf.data(), n)};
  for (size_t i = 0; i < n; ++i) {
    Sudog& s = w.sudogs[i];
    s.waiter = &w;
    s.index = static_cast<int>(i);
    cases[i]->ParkLocked(&s);
  }
  cv.wait(lock, [&] { return w.fired >= 0; });
  PutCondLocked(cv);  // nobody will signal it again: every operation of w is unparked
  cases[w.fired]->FinishLocked(w.sudogs[w.fired]);
  return w.fired;
}

}  // namespace wy::detail
