/*
 * Checks that Select returns the index of the case that completed and fills in its outputs,
 * whether a case is ready at once or only after a wait. The table tests start from a fresh Queues,
 * where nothing is ready, and let each row change that. Later tests pair Select with plain offers,
 * another Select and closed channels.
 */
#include "base/select.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace wy {
namespace {

struct Queues {
  Chan<int> in{1};   // receive case
  Chan<int> out{1};  // send case; starts full, so not ready
  Chan<int> never;   // receive case on an unbuffered channel nobody sends on
  std::pair<Context, CancelFunc> ctx = WithCancel(Background());
  Queues() { out.TrySend(0); }
};

TEST(SelectTest, ReturnsTheReadyCase) {
  // In the order of Select's arguments below, since its result is a position: DefaultCase, the
  // fifth, gives 4.
  enum { kRecv, kSend, kNever, kDone, kDefault };
  struct Case {
    const char* name;
    std::function<void(Queues&)> setup;
    int want;
    std::optional<int> received;
  };
  const Case cases[] = {
      {"nothing ready", [](Queues&) {}, kDefault, std::nullopt},
      {"a value to receive", [](Queues& q) { q.in.TrySend(7); }, kRecv, 7},
      {"room to send", [](Queues& q) { q.out.TryRecv(); }, kSend, std::nullopt},
      {"context ended", [](Queues& q) { q.ctx.second(); }, kDone, std::nullopt},
      {"closed channel", [](Queues& q) { q.in.Close(); }, kRecv, std::nullopt},
  };
  for (const Case& c : cases) {
    Queues q;
    c.setup(q);
    std::optional<int> got;
    int i = Select(RecvCase(q.in, &got), SendCase(q.out, 1), RecvCase(q.never), DoneCase(q.ctx.first),
                   DefaultCase());
    EXPECT_EQ(i, c.want) << c.name;
    EXPECT_EQ(got, c.received) << c.name;
  }
}

// Without a DefaultCase, Select may park. The other thread can act before or after that; the
// expected index is the same.
TEST(SelectTest, WaitsUntilAnotherTaskMakesACaseReady) {
  struct Case {
    const char* name;
    std::function<void(Queues&)> act;
    int want;
  };
  const Case cases[] = {
      {"send", [](Queues& q) { q.never.Send(3); }, 0},
      {"receive makes room", [](Queues& q) { q.out.Recv(); }, 1},
      {"cancel", [](Queues& q) { q.ctx.second(); }, 2},
  };
  for (const Case& c : cases) {
    Queues q;
    // Declared after q, so it is joined before the queues it uses are destroyed.
    std::jthread other([&] { c.act(q); });
    int v = 0;
    EXPECT_EQ(Select(RecvCase(q.never, &v), SendCase(q.out, 1), DoneCase(q.ctx.first)), c.want) << c.name;
    if (c.want == 0) {
      EXPECT_EQ(v, 3);
    }
  }
}

TEST(SelectTest, PicksAmongReadyCasesAtRandom) {
  Chan<int> a(1), b(1);
  int wins[2] = {0, 0};
  for (int round = 0; round < 1000; ++round) {
    // The queue that lost the last round is still full and refuses this offer, so both cases are
    // ready every round.
    a.TrySend(0);
    b.TrySend(0);
    ++wins[Select(RecvCase(a), RecvCase(b))];
  }
  // Each wins about half the time; below 300 of 1000 has a probability far under 1e-30.
  EXPECT_GT(wins[0], 300);
  EXPECT_GT(wins[1], 300);
}

TEST(SelectTest, OfferReachesAReceiverWaitingInASelect) {
  Chan<int> ch;
  auto [ctx, cancel] = WithCancel(Background());
  std::optional<int> got;
  int which = -1;
  // TrySend on an unbuffered channel succeeds only when a receiver is waiting, so the loop below
  // retries until this Select has parked.
  std::jthread receiver([&] { which = Select(DoneCase(ctx), RecvCase(ch, &got)); });
  while (!ch.TrySend(9)) std::this_thread::yield();
  // The receiver thread writes which and got, so join before reading them.
  receiver.join();
  EXPECT_EQ(which, 1);
  EXPECT_EQ(got, 9);
}

TEST(SelectTest, TwoSelectsMeetOnAnUnbufferedChannel) {
  Chan<int> ch;
  Chan<int> idle;
  std::jthread sender([&] { EXPECT_EQ(Select(RecvCase(idle), SendCase(ch, 4)), 1); });
  int v = 0;
  EXPECT_EQ(Select(RecvCase(idle), RecvCase(ch, &v)), 1);
  EXPECT_EQ(v, 4);
}

TEST(SelectTest, SendOnClosedChannelCompletesAsFailed) {
  Chan<int> ch;
  ch.Close();
  // Starts as true so that a false afterwards proves the case wrote it.
  bool ok = true;
  EXPECT_EQ(Select(SendCase(ch, 1, &ok)), 0);
  EXPECT_FALSE(ok);
  bool received = true;
  int v = 5;
  EXPECT_EQ(Select(RecvCase(ch, &v, &received)), 0);
  EXPECT_FALSE(received);
  EXPECT_EQ(v, 5) << "left alone";
}

}  // namespace
}  // namespace wy
