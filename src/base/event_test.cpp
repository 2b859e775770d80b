#include "base/event.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/context.h"

namespace wy {
namespace {

TEST(EventTest, SetWakesEveryWaiterOnceAndForAll) {
  Event ev;
  Event copy = ev;
  EXPECT_FALSE(ev.IsSet());
  std::jthread a([&] { ev.Wait(); });
  std::jthread b([&] { EXPECT_FALSE(copy.Wait(Background())); });
  copy.Set();
  a.join();
  b.join();
  EXPECT_TRUE(ev.IsSet());
  ev.Set();  // again: nothing happens
  ev.Wait();
  EXPECT_FALSE(ev.Wait(Background()));
}

TEST(EventTest, WaitEndsWithTheContext) {
  Event ev;
  auto [ctx, cancel] = WithCancel(Background());
  std::jthread canceller([&] { cancel(); });
  EXPECT_EQ(ev.Wait(ctx), ErrContextCanceled);
  EXPECT_FALSE(ev.IsSet());
}

}  // namespace
}  // namespace wy
