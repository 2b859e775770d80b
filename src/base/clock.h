#pragma once

// Clocks that timers, tickers and deadlines run on: the real monotonic clock,
// served by one background thread, and a manual clock for tests, which moves
// only when the test says so and fires due timers on the test's thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace wy {

using Duration = std::chrono::nanoseconds;
using TimePoint = std::chrono::steady_clock::time_point;

class Clock;

namespace detail {

// What firing timers leave for after the lock: bodies to run and references
// to drop (a destructor may need the lock itself).
struct AfterFire {
  std::vector<std::function<void()>> work;
  std::vector<std::shared_ptr<void>> release;
};

// Something due at a time: a timer, a ticker, a deadline. Guarded by Mu().
struct TimerEntry {
  explicit TimerEntry(Clock& c) : clock(&c) {}

  Clock* clock;
  bool scheduled = false;
  TimePoint when{};
  std::multimap<TimePoint, TimerEntry*>::iterator pos;

  // Called with Mu() held when due (already unscheduled). May reschedule
  // itself.
  virtual void FireLocked(TimePoint now, AfterFire& after) = 0;
  // Its clock is going away, with the entry still scheduled.
  virtual void OrphanLocked(AfterFire& /*after*/) {}

 protected:
  ~TimerEntry() = default;
};

// (Re)schedules e at when on its clock.
void ScheduleLocked(TimerEntry* e, TimePoint when);
// Takes e off its clock; returns whether it was scheduled.
bool UnscheduleLocked(TimerEntry* e);

}  // namespace detail

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint Now() const = 0;

 protected:
  friend void detail::ScheduleLocked(detail::TimerEntry*, TimePoint);
  friend bool detail::UnscheduleLocked(detail::TimerEntry*);

  // An entry was scheduled; earliest tells whether it is now the first due.
  virtual void ScheduledLocked(bool earliest) = 0;
  // Fires, in due order, every entry due at or before now.
  void FireDueLocked(TimePoint now, detail::AfterFire& after);

  std::multimap<TimePoint, detail::TimerEntry*> due_;  // guarded by Mu()
};

// The real monotonic clock.
Clock& SystemClock();

// A clock for tests. It starts at a fixed point and moves only through
// Advance, which fires due timers in time order on the calling thread (the
// bodies of AfterFunc timers run there too, after each step). It must outlive
// the timers and contexts made on it.
class ManualClock final : public Clock {
 public:
  ManualClock();
  ~ManualClock() override;

  TimePoint Now() const override;
  // Moves the time forward by d.
  void Advance(Duration d);
  // How many timers are scheduled on this clock.
  size_t Timers() const;
  // Waits until at least n timers are scheduled: lets a test know that the
  // task under test has armed its timer before it moves the time.
  void WaitForTimers(size_t n) const;

 private:
  void ScheduledLocked(bool earliest) override;

  std::atomic<TimePoint::rep> now_;
  mutable std::condition_variable scheduled_;
};

}  // namespace wy
