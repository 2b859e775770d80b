#include "base/context.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace wy {
namespace {

using namespace std::chrono_literals;

TEST(ContextTest, BackgroundNeverEnds) {
  Context bg = Background();
  EXPECT_FALSE(bg.Err());
  EXPECT_FALSE(bg.Done().IsSet());
  EXPECT_EQ(bg.Deadline(), std::nullopt);
}

TEST(ContextTest, CancelEndsTheContextAndItsDescendantsOnly) {
  auto [parent, cancel_parent] = WithCancel(Background());
  auto [child, cancel_child] = WithCancel(parent);
  auto [grandchild, cancel_grandchild] = WithCancel(child);
  auto [sibling, cancel_sibling] = WithCancel(parent);

  cancel_child();
  cancel_child();  // idempotent
  EXPECT_EQ(child.Err(), ErrContextCanceled);
  EXPECT_EQ(grandchild.Err(), ErrContextCanceled);
  EXPECT_TRUE(grandchild.Done().IsSet());
  EXPECT_FALSE(parent.Err());
  EXPECT_FALSE(sibling.Err());

  cancel_parent();
  EXPECT_EQ(sibling.Err().Message(), "context canceled");
  EXPECT_TRUE(sibling.Done().IsSet());

  auto [late, cancel_late] = WithCancel(parent);
  EXPECT_EQ(late.Err(), ErrContextCanceled) << "a child of an ended context is born ended";
}

TEST(ContextTest, DeadlineEndsContextAndChildren) {
  ManualClock clock;
  auto [ctx, cancel] = WithTimeout(Background(), 50ms, clock);
  auto [child, cancel_child] = WithCancel(ctx);
  EXPECT_EQ(ctx.Deadline(), clock.Now() + 50ms);
  EXPECT_EQ(child.Deadline(), ctx.Deadline());
  clock.Advance(49ms);
  EXPECT_FALSE(ctx.Err());
  clock.Advance(1ms);
  EXPECT_EQ(ctx.Err().Message(), "context deadline exceeded");
  EXPECT_EQ(child.Err(), ErrDeadlineExceeded);
  cancel();
  EXPECT_EQ(ctx.Err(), ErrDeadlineExceeded) << "the first ending stays";
}

// A clock on real time whose timers never fire: a timer thread that is late.
struct lateTimerClock final : Clock {
  TimePoint Now() const override { return std::chrono::steady_clock::now(); }
  void ScheduledLocked(bool) override {}
};

TEST(ContextTest, APassedDeadlineIsSeenBeforeItsTimerFires) {
  lateTimerClock clock;
  auto [ctx, cancel] = WithTimeout(Background(), 5ms, clock);
  auto [child, cancel_child] = WithCancel(ctx);
  auto [sibling, cancel_sibling] = WithCancel(ctx);
  EXPECT_FALSE(child.Err());
  // sleep_until may wake a little early on Windows: wait until the clock says so.
  while (clock.Now() < *ctx.Deadline()) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(child.Err(), ErrDeadlineExceeded) << "asked through a child that inherits the deadline";
  EXPECT_EQ(ctx.Err(), ErrDeadlineExceeded);
  EXPECT_TRUE(sibling.Done().IsSet()) << "the context that holds the deadline ended, and all below it";
  cancel();
}

TEST(ContextTest, CancelBeforeDeadlineDisarmsTheTimer) {
  ManualClock clock;
  auto [ctx, cancel] = WithTimeout(Background(), 50ms, clock);
  EXPECT_EQ(clock.Timers(), 1u);
  cancel();
  EXPECT_EQ(clock.Timers(), 0u);
  clock.Advance(1s);
  EXPECT_EQ(ctx.Err(), ErrContextCanceled);
}

TEST(ContextTest, EarlierParentDeadlineWins) {
  ManualClock clock;
  auto [parent, cancel_parent] = WithTimeout(Background(), 1s, clock);
  auto [child, cancel_child] = WithTimeout(parent, 5s, clock);
  EXPECT_EQ(child.Deadline(), parent.Deadline());
  auto [expired, cancel_expired] = WithTimeout(Background(), 0s, clock);
  EXPECT_EQ(expired.Err(), ErrDeadlineExceeded) << "no time left: ended at once";
}

TEST(ContextTest, RealTimeoutEnds) {
  auto [ctx, cancel] = WithTimeout(Background(), 2ms);
  ctx.Done().Wait();
  EXPECT_EQ(ctx.Err().Message(), "context deadline exceeded");
}

TEST(ContextTest, EndedChildrenLeaveTheirParent) {
  ManualClock clock;
  auto [parent, cancel_parent] = WithCancel(Background());
  for (int i = 0; i < 100; ++i) {
    auto [child, cancel] = WithCancel(parent);
    cancel();
  }
  for (int i = 0; i < 100; ++i) WithCancel(parent);  // dropped without cancel
  std::vector<std::pair<Context, CancelFunc>> timed;
  for (int i = 0; i < 100; ++i) timed.push_back(WithTimeout(parent, 1ms, clock));
  EXPECT_EQ(detail::ContextChildren(parent), 100u);
  clock.Advance(1ms);
  EXPECT_EQ(detail::ContextChildren(parent), 0u);
}

}  // namespace
}  // namespace wy
