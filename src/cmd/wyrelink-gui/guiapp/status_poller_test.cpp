#include "cmd/wyrelink-gui/guiapp/status_poller.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>
#include <vector>

namespace wy::gui {
namespace {

using std::chrono::milliseconds;

TEST(StatusPollerTest, HalfSecondUntilTheFirstSuccessThenTwoSeconds) {
  ManualClock clock;
  const TimePoint start = clock.Now();
  std::mutex mu;
  std::vector<int64_t> at;  // milliseconds since start of each poll
  StatusFn poll = [&](const Context&) -> std::expected<std::shared_ptr<const ipn::ipnstate::Status>, Error> {
    std::lock_guard l(mu);
    at.push_back(std::chrono::duration_cast<milliseconds>(clock.Now() - start).count());
    // The daemon answers from the third poll on, then fails once more.
    if (at.size() < 3 || at.size() == 5) return std::unexpected(Errorf("connection refused"));
    return std::make_shared<const ipn::ipnstate::Status>();
  };
  std::atomic<std::shared_ptr<const statuPayload>> status;
  auto [ctx, cancel] = WithCancel(Background());
  std::jthread poller([&, ctx = ctx] { runStatusPoller(ctx, clock, poll, status); });

  auto polls = [&] {
    std::lock_guard l(mu);
    return at.size();
  };
  // Each step: the poller waits on its ticker, the clock moves to the next tick.
  for (size_t n = 1; n <= 6; ++n) {
    while (polls() < n) std::this_thread::yield();
    clock.WaitForTimers(1);
    if (n == 2) {
      std::shared_ptr<const statuPayload> s;
      while (!(s = status.load())) std::this_thread::yield();
      EXPECT_EQ(s->Error.Message(), "connection refused");
      EXPECT_FALSE(s->Status);
    }
    if (n < 6) clock.Advance(n < 3 ? milliseconds(500) : n == 3 ? milliseconds(500) : milliseconds(2000));
  }
  cancel();
  poller.join();
  std::lock_guard l(mu);
  EXPECT_EQ(at, (std::vector<int64_t>{0, 500, 1000, 1500, 3500, 5500}));
}

}  // namespace
}  // namespace wy::gui
