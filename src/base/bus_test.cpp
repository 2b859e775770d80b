#include "base/bus.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace wy {
namespace {

TEST(BusTest, DeliversToTheTopicInSubscriptionOrder) {
  Bus<int> bus;
  std::vector<std::pair<int, int>> calls;  // handler, value
  for (int h = 1; h <= 3; ++h)
    bus.Subscribe("main:notification", [&, h](const int& v) { calls.push_back({h, v}); });
  bus.Subscribe("other", [&](const int& v) { calls.push_back({0, v}); });
  bus.Publish("main:notification", 7);
  bus.Publish("nobody", 8);
  EXPECT_EQ(calls, (std::vector<std::pair<int, int>>{{1, 7}, {2, 7}, {3, 7}}));
}

TEST(BusTest, UnsubscribedHandlerIsNeverCalledAgain) {
  // Three handlers; the first may act during a publication.
  struct Case {
    const char* name;
    int remove_before;      // removed before the first publication (0: none)
    int removed_by_first;   // removed by handler 1 during the first publication
    std::vector<int> want;  // handlers called over two publications
  };
  const Case cases[] = {
      {"removed before", 2, 0, {1, 3, 1, 3}},
      {"removed by an earlier handler", 0, 3, {1, 2, 1, 2}},
      {"removes itself", 0, 1, {1, 2, 3, 2, 3}},
  };
  for (const Case& c : cases) {
    Bus<int> bus;
    Subscription subs[4];
    std::vector<int> calls;
    bool first = true;
    subs[1] = bus.Subscribe("t", [&](const int&) {
      calls.push_back(1);
      if (first && c.removed_by_first) {
        EXPECT_FALSE(bus.Unsubscribe(subs[c.removed_by_first]));
      }
      first = false;
    });
    subs[2] = bus.Subscribe("t", [&](const int&) { calls.push_back(2); });
    subs[3] = bus.Subscribe("t", [&](const int&) { calls.push_back(3); });
    if (c.remove_before) {
      EXPECT_FALSE(bus.Unsubscribe(subs[c.remove_before]));
    }
    bus.Publish("t", 0);
    bus.Publish("t", 0);
    EXPECT_EQ(calls, c.want) << c.name;
  }
}

TEST(BusTest, UnsubscribeOfUnknownHandleFails) {
  Bus<int> bus;
  Subscription s = bus.Subscribe("t", [](const int&) {});
  EXPECT_FALSE(bus.Unsubscribe(s));
  EXPECT_TRUE(bus.Unsubscribe(s));
  EXPECT_TRUE(bus.Unsubscribe(Subscription{}));
}

TEST(BusTest, SubscriberAddedDuringPublicationHearsTheNextOne) {
  Bus<int> bus;
  std::vector<int> late;
  bool added = false;
  bus.Subscribe("t", [&](const int&) {
    if (!added) bus.Subscribe("t", [&](const int& v) { late.push_back(v); });
    added = true;
  });
  bus.Publish("t", 1);
  bus.Publish("t", 2);
  EXPECT_EQ(late, std::vector<int>{2});
}

TEST(BusTest, NoCallAfterUnsubscribeReturnsOnAnotherThread) {
  Bus<int> bus;
  std::atomic<bool> gone{false}, called_after{false}, called{false};
  Subscription s = bus.Subscribe("t", [&](const int&) {
    called = true;
    if (gone) called_after = true;
  });
  std::jthread publisher([&](std::stop_token stop) {
    while (!stop.stop_requested()) bus.Publish("t", 0);
  });
  while (!called) std::this_thread::yield();
  EXPECT_FALSE(bus.Unsubscribe(s));
  gone = true;
  publisher.request_stop();
  publisher.join();
  EXPECT_FALSE(called_after);
}

}  // namespace
}  // namespace wy
