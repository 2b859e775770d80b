#include "logtail/backoff/backoff.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

#include "base/task.h"

namespace wy::logtail::backoff {
namespace {

using std::chrono::milliseconds;

TEST(BackoffTest, WaitGrowsWithTheSquareAndStopsAtTheBound) {
  Backoff b("t", types::logger::Discard(), std::chrono::seconds(5));
  struct Case {
    int n;
    milliseconds lo, hi;
  } cases[] = {
      {1, milliseconds(5), milliseconds(15)},
      {2, milliseconds(20), milliseconds(60)},
      {5, milliseconds(125), milliseconds(375)},
      {10, milliseconds(500), milliseconds(1500)},
      {22, milliseconds(2420), milliseconds(7260)},
      {23, milliseconds(2500), milliseconds(7500)},
      {1 << 20, milliseconds(2500), milliseconds(7500)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(b.waitFor(c.n, 0.0), c.lo) << c.n;
    EXPECT_LT(b.waitFor(c.n, 0.999999999), c.hi) << c.n;
    EXPECT_GT(b.waitFor(c.n, 0.999999999), c.hi - milliseconds(1)) << c.n;
  }
}

TEST(BackoffTest, FailureWaitsAndLogsSuccessResetsCancelEndsTheWait) {
  ManualClock clock;
  std::mutex mu;
  std::vector<std::string> lines;
  types::logger::Logf logf([&](std::string_view f, std::span<const FmtArg> a) {
    std::lock_guard l(mu);
    lines.push_back(Vsprintf(f, a));
  });
  Backoff b("runBackendClientBackoff", logf, std::chrono::seconds(5), clock);

  // A failure waits on the clock until moved past the longest possible pause.
  std::jthread t([&] { b.BackOff(Background(), Errorf("down")); });
  clock.WaitForTimers(1);
  clock.Advance(milliseconds(15));
  t.join();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("runBackendClientBackoff: [v1] backoff: ")) << lines[0];
  EXPECT_TRUE(lines[0].ends_with(" msec")) << lines[0];
  EXPECT_EQ(b.failures(), 1);

  b.BackOff(Background(), Error{});
  EXPECT_EQ(b.failures(), 0);

  // A cancelled context ends the wait; an ended one skips it.
  auto [ctx, cancel] = WithCancel(Background());
  std::jthread t2([&, ctx = ctx] { b.BackOff(ctx, Errorf("down")); });
  clock.WaitForTimers(1);
  cancel();
  t2.join();
  b.BackOff(ctx, Errorf("down"));
  EXPECT_EQ(b.failures(), 1);
  EXPECT_EQ(clock.Timers(), 0u);
}

}  // namespace
}  // namespace wy::logtail::backoff
