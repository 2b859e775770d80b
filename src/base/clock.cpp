#include "base/clock.h"

#include <mutex>
#include <thread>

#include "base/executor.h"
#include "base/task.h"
#include "base/waitq.h"

namespace wy {

void detail::ScheduleLocked(TimerEntry* e, TimePoint when) {
  UnscheduleLocked(e);
  e->when = when;
  e->pos = e->clock->due_.emplace(when, e);
  e->scheduled = true;
  e->clock->ScheduledLocked(e->pos == e->clock->due_.begin());
}

bool detail::UnscheduleLocked(TimerEntry* e) {
  if (!e->scheduled) return false;
  e->clock->due_.erase(e->pos);
  e->scheduled = false;
  return true;
}

void Clock::FireDueLocked(TimePoint now, detail::AfterFire& after) {
  while (!due_.empty() && due_.begin()->first <= now) {
    detail::TimerEntry* e = due_.begin()->second;
    due_.erase(due_.begin());
    e->scheduled = false;
    e->FireLocked(now, after);
  }
}

namespace {

// One thread sleeps until the earliest due time and fires what is due. It
// starts with the first timer and lives as long as the process.
class SystemClockImpl final : public Clock {
 public:
  TimePoint Now() const override { return std::chrono::steady_clock::now(); }

 private:
  void ScheduledLocked(bool earliest) override {
    if (!started_) {
      started_ = true;
      detail::StartDetached([this] { Run(); });
    }
    if (earliest) wake_.notify_one();
  }

  void Run() {
    SetCurrentThreadName("timers");
    std::unique_lock lock(detail::Mu());
    for (;;) {
      if (due_.empty()) {
        wake_.wait(lock);
        continue;
      }
      TimePoint first = due_.begin()->first;
      if (Now() < first) {
        wake_.wait_until(lock, first);
        continue;
      }
      detail::AfterFire after;
      FireDueLocked(Now(), after);
      if (after.work.empty() && after.release.empty()) continue;
      lock.unlock();
      // Bodies run on the shared pool, never on this thread, so a slow one
      // does not delay other timers.
      for (auto& work : after.work) SharedExecutor().Post(std::move(work));
      after = {};
      lock.lock();
    }
  }

  bool started_ = false;  // guarded by Mu()
  std::condition_variable wake_;
};

}  // namespace

Clock& SystemClock() {
  static auto* clock = new SystemClockImpl;  // its thread outlives static destruction
  return *clock;
}

ManualClock::ManualClock() : now_(TimePoint(std::chrono::hours(24)).time_since_epoch().count()) {}

ManualClock::~ManualClock() {
  detail::AfterFire after;  // released after the lock: dropping a timer may need it
  std::lock_guard lock(detail::Mu());
  for (auto& [when, e] : due_) {
    e->scheduled = false;
    e->OrphanLocked(after);
  }
  due_.clear();
}

TimePoint ManualClock::Now() const { return TimePoint(TimePoint::duration(now_.load())); }

void ManualClock::Advance(Duration d) {
  const TimePoint target = Now() + d;
  for (;;) {
    std::unique_lock lock(detail::Mu());
    if (due_.empty() || due_.begin()->first > target) {
      now_ = target.time_since_epoch().count();
      return;
    }
    TimePoint step = due_.begin()->first;
    if (step > Now()) now_ = step.time_since_epoch().count();
    detail::AfterFire after;
    FireDueLocked(Now(), after);
    lock.unlock();
    for (auto& work : after.work) work();
  }
}

size_t ManualClock::Timers() const {
  std::lock_guard lock(detail::Mu());
  return due_.size();
}

void ManualClock::WaitForTimers(size_t n) const {
  std::unique_lock lock(detail::Mu());
  scheduled_.wait(lock, [&] { return due_.size() >= n; });
}

void ManualClock::ScheduledLocked(bool) { scheduled_.notify_all(); }

}  // namespace wy
