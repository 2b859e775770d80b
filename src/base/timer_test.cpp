#include "base/timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/select.h"
#include "base/task.h"

namespace wy {
namespace {

using namespace std::chrono_literals;

TEST(TimerTest, FiresOnceAtItsTime) {
  ManualClock clock;
  const TimePoint start = clock.Now();
  Timer t = NewTimer(50ms, clock);
  clock.Advance(49ms);
  EXPECT_EQ(t.C().TryRecv(), std::nullopt);
  clock.Advance(1ms);
  EXPECT_EQ(t.C().TryRecv(), start + 50ms);
  clock.Advance(1s);
  EXPECT_EQ(t.C().TryRecv(), std::nullopt);
}

TEST(TimerTest, StopAndResetLeaveNoStaleValue) {
  struct Case {
    const char* name;
    Duration before;  // time passed before Stop
    bool stopped;     // what Stop reports
  };
  const Case cases[] = {
      {"armed", 10ms, true},
      {"fired, not received", 60ms, true},
  };
  for (const Case& c : cases) {
    ManualClock clock;
    Timer t = NewTimer(50ms, clock);
    clock.Advance(c.before);
    EXPECT_EQ(t.Stop(), c.stopped) << c.name;
    EXPECT_FALSE(t.Stop()) << c.name << ": already stopped";
    clock.Advance(1s);
    EXPECT_EQ(t.C().TryRecv(), std::nullopt) << c.name << ": a stopped timer does not fire";

    const TimePoint reset_at = clock.Now();
    EXPECT_FALSE(t.Reset(30ms)) << c.name;
    clock.Advance(30ms);
    EXPECT_EQ(t.C().TryRecv(), reset_at + 30ms) << c.name;
  }
}

TEST(TimerTest, ResetAfterFiringDropsTheOldTime) {
  ManualClock clock;
  Timer t = NewTimer(10ms, clock);
  clock.Advance(10ms);
  EXPECT_TRUE(t.Reset(10ms)) << "an undelivered time counts as pending";
  EXPECT_EQ(t.C().TryRecv(), std::nullopt);
}

TEST(TickerTest, TicksEveryPeriodAndDropsTicksNobodyTakes) {
  ManualClock clock;
  const TimePoint start = clock.Now();
  Ticker t = NewTicker(50ms, clock);
  clock.Advance(50ms);
  EXPECT_EQ(t.C().TryRecv(), start + 50ms);
  clock.Advance(150ms);  // three ticks, one place
  EXPECT_EQ(t.C().TryRecv(), start + 100ms);
  EXPECT_EQ(t.C().TryRecv(), std::nullopt);
  clock.Advance(50ms);
  EXPECT_EQ(t.C().TryRecv(), start + 250ms) << "the period keeps its phase";
}

TEST(TickerTest, ResetRestartsThePeriodFromNow) {
  ManualClock clock;
  const TimePoint start = clock.Now();
  Ticker t = NewTicker(50ms, clock);
  clock.Advance(40ms);
  t.Reset(50ms);
  clock.Advance(49ms);
  EXPECT_EQ(t.C().TryRecv(), std::nullopt) << "no tick before 90 ms";
  clock.Advance(1ms);
  EXPECT_EQ(t.C().TryRecv(), start + 90ms);

  clock.Advance(50ms);  // a tick waits...
  t.Reset(20ms);        // ...and is taken away
  EXPECT_EQ(t.C().TryRecv(), std::nullopt);
  clock.Advance(20ms);
  EXPECT_EQ(t.C().TryRecv(), start + 160ms);
}

TEST(TickerTest, StoppedTickerNeverDelivers) {
  ManualClock clock;
  Ticker created_stopped = NewTicker(500ms, clock);
  created_stopped.Stop();
  Ticker running = NewTicker(10ms, clock);
  clock.Advance(10ms);  // a tick waits
  running.Stop();
  clock.Advance(10s);
  EXPECT_EQ(created_stopped.C().TryRecv(), std::nullopt);
  EXPECT_EQ(running.C().TryRecv(), std::nullopt);
  EXPECT_EQ(clock.Timers(), 0u);

  Ticker{NewTicker(10ms, clock)};  // dropped: stops
  EXPECT_EQ(clock.Timers(), 0u);
}

TEST(TimerTest, AfterFuncRunsUnlessStoppedAndOutlivesItsHandle) {
  ManualClock clock;
  int runs = 0;
  AfterFunc(
      10ms, [&] { ++runs; }, clock);  // handle dropped: still armed
  Timer stopped = AfterFunc(
      10ms, [&] { runs += 100; }, clock);
  EXPECT_TRUE(stopped.Stop());
  EXPECT_TRUE(stopped.C().IsNil());
  clock.Advance(10ms);
  EXPECT_EQ(runs, 1);
  Chan<TimePoint> after = After(5ms, clock);
  clock.Advance(5ms);
  EXPECT_TRUE(after.TryRecv());
}

TEST(TimerTest, WaitForTimersLetsATestMoveTimeOnceATaskWaits) {
  ManualClock clock;
  int which = -1;
  std::jthread task([&] {
    auto never = Chan<int>();
    which = Select(RecvCase(never), RecvCase(After(1s, clock)));
  });
  clock.WaitForTimers(1);
  clock.Advance(1s);
  task.join();
  EXPECT_EQ(which, 1);
}

TEST(TimerTest, RealClockTimersFire) {
  const TimePoint start = SystemClock().Now();
  Timer t = NewTimer(2ms);
  auto fired = t.C().Recv();
  ASSERT_TRUE(fired);
  EXPECT_GE(*fired, start + 2ms);

  Chan<int> never;
  EXPECT_EQ(Select(RecvCase(never), RecvCase(After(1ms))), 1);

  Event ran;
  AfterFunc(1ms, [ran]() mutable { ran.Set(); });
  ran.Wait();
}

}  // namespace
}  // namespace wy
