#pragma once

// Timer and Ticker in Go's shape: each delivers the time it fired on a channel
// C() of capacity 1, so it can be a case of Select.
//
//   Ticker tick = NewTicker(std::chrono::milliseconds(500));
//   tick.Stop();                        // created stopped
//   tick.Reset(std::chrono::milliseconds(500));   // ticks from now on, every 500 ms
//
// Stop and Reset take away a value that was delivered but not received yet, so
// after they return no stale time is seen. A ticker whose receiver is slow
// drops ticks rather than queueing them. Handles are cheap to copy and share
// the timer. A one-shot timer (NewTimer, AfterFunc, After) stays armed when its
// handles are dropped; a ticker stops when its last handle goes.
// Every function takes the clock to run on; tests pass a ManualClock.

#include <functional>
#include <memory>

#include "base/chan.h"
#include "base/clock.h"

namespace wy {

namespace detail {
struct TimerState;
}

class Timer {
 public:
  Timer() = default;  // no timer: C() is a nil channel, Stop and Reset do nothing

  // The fire time arrives here; nil for AfterFunc timers.
  const Chan<TimePoint>& C() const;
  // Disarms the timer. True if that kept it from firing, or took away a fire
  // time nobody had received yet.
  bool Stop();
  // Arms the timer to fire d from now (again); returns what Stop would have.
  bool Reset(Duration d);

 private:
  friend struct detail::TimerState;
  explicit Timer(std::shared_ptr<detail::TimerState> s) : s_(std::move(s)) {}
  std::shared_ptr<detail::TimerState> s_;
};

class Ticker {
 public:
  Ticker() = default;  // no ticker

  const Chan<TimePoint>& C() const;
  // No tick is delivered after Stop returns (until a Reset).
  void Stop();
  // Ticks every d from now on; a period that is not positive stops the ticker.
  void Reset(Duration d);

 private:
  friend struct detail::TimerState;
  explicit Ticker(std::shared_ptr<detail::TimerState> s) : s_(std::move(s)) {}
  std::shared_ptr<detail::TimerState> s_;
};

// A timer that fires once, d from now.
Timer NewTimer(Duration d, Clock& clock = SystemClock());
// A timer that runs fn once, d from now: on a task of its own with the system
// clock, on the thread that advances a manual clock.
Timer AfterFunc(Duration d, std::function<void()> fn, Clock& clock = SystemClock());
// The channel of a new timer of d. The timer lives until it fires; a loop that
// waits with a timeout again and again is better served by one Timer it Resets.
Chan<TimePoint> After(Duration d, Clock& clock = SystemClock());
// A ticker with period d; a period that is not positive gives a stopped ticker.
Ticker NewTicker(Duration d, Clock& clock = SystemClock());

}  // namespace wy
