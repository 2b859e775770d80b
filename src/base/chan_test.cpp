#include "base/chan.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "base/select.h"
#include "base/waitgroup.h"

namespace wy {
namespace {

Context Ended() {
  auto [ctx, cancel] = WithCancel(Background());
  cancel();
  return ctx;
}

// Offers v until a receiver that is about to wait takes it.
template <class T>
void OfferUntilTaken(Chan<T>& ch, T v) {
  while (!ch.TrySend(v)) std::this_thread::yield();
}

TEST(ChanTest, UnbufferedSendCompletesOnlyWithAWaitingReceiver) {
  Chan<int> ch;
  EXPECT_EQ(ch.Cap(), 0u);
  EXPECT_EQ(ch.Send(Ended(), 1), ErrContextCanceled) << "nobody receives";
  EXPECT_FALSE(ch.TrySend(1)) << "nobody receives";
  EXPECT_EQ(ch.TryRecv(), std::nullopt) << "nothing was kept";

  std::expected<int, Error> got;
  std::jthread receiver([&] { got = ch.Recv(); });
  EXPECT_FALSE(ch.Send(2));
  receiver.join();
  EXPECT_EQ(got, 2);
}

TEST(ChanTest, TrySendToUnbufferedSucceedsWhenAReceiverWaits) {
  Chan<int> ch;
  std::expected<int, Error> got;
  std::jthread receiver([&] { got = ch.Recv(); });
  OfferUntilTaken(ch, 5);
  receiver.join();
  EXPECT_EQ(got, 5);
  EXPECT_FALSE(ch.TrySend(6)) << "the receiver is gone";
}

TEST(ChanTest, BufferedOffersFitUpToCapacityInOrder) {
  for (size_t cap : {1u, 3u}) {
    Chan<int> ch(cap);
    for (size_t i = 0; i < cap; ++i) EXPECT_TRUE(ch.TrySend(static_cast<int>(i)));
    EXPECT_FALSE(ch.TrySend(99)) << "cap " << cap;
    EXPECT_EQ(ch.Send(Ended(), 99), ErrContextCanceled);
    EXPECT_EQ(ch.Len(), cap);
    for (size_t i = 0; i < cap; ++i) EXPECT_EQ(ch.TryRecv(), static_cast<int>(i));
    EXPECT_EQ(ch.TryRecv(), std::nullopt);
  }
}

TEST(ChanTest, ReceiveFromEmptyEndsWithTheContext) {
  Chan<int> ch(1);
  auto got = ch.Recv(Ended());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message(), "context canceled");
}

TEST(ChanTest, CloseDrainsThenReportsClosed) {
  Chan<int> ch(2);
  ch.TrySend(1);
  ch.TrySend(2);
  ch.Close();
  ch.Close();  // again: nothing happens
  EXPECT_EQ(ch.Send(3), ErrChanClosed);
  EXPECT_FALSE(ch.TrySend(3));
  EXPECT_EQ(ch.Recv(), 1);
  EXPECT_EQ(ch.TryRecv(), 2);
  EXPECT_EQ(ch.Recv(), std::unexpected(ErrChanClosed));
  EXPECT_EQ(ch.TryRecv(), std::nullopt);
}

TEST(ChanTest, CloseReleasesWaitingSendersAndReceivers) {
  Chan<int> empty;
  Chan<int> full(1);
  full.TrySend(0);
  std::expected<int, Error> received;
  Error sent;
  std::jthread receiver([&] { received = empty.Recv(); });
  std::jthread sender([&] { sent = full.Send(1); });
  empty.Close();
  full.Close();
  receiver.join();
  sender.join();
  EXPECT_EQ(received, std::unexpected(ErrChanClosed));
  EXPECT_EQ(sent, ErrChanClosed);
  EXPECT_EQ(full.TryRecv(), 0) << "what was buffered before Close stays";
}

TEST(ChanTest, MoveOnlyValuesStayWithTheCallerWhenNotSent) {
  Chan<std::unique_ptr<int>> ch(1);
  EXPECT_TRUE(ch.TrySend(std::make_unique<int>(1)));
  auto p = std::make_unique<int>(2);
  EXPECT_FALSE(ch.TrySend(std::move(p)));
  EXPECT_EQ(ch.Send(Ended(), std::move(p)), ErrContextCanceled);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(**ch.TryRecv(), 1);

  Chan<std::unique_ptr<int>> handover;
  std::jthread receiver([&] { EXPECT_EQ(**handover.Recv(), 2); });
  EXPECT_FALSE(handover.Send(std::move(p)));
  EXPECT_EQ(p, nullptr);
}

TEST(ChanTest, NilChannelIsNeverReady) {
  auto nil = Chan<int>::Nil();
  EXPECT_TRUE(nil.IsNil());
  EXPECT_FALSE(nil.TrySend(1));
  EXPECT_EQ(nil.TryRecv(), std::nullopt);
  EXPECT_EQ(nil.Recv(Ended()), std::unexpected(ErrContextCanceled));
  EXPECT_EQ(Select(RecvCase(nil), DefaultCase()), 1);
}

// Producers and consumers through one queue, with blocking calls and selects
// mixed: every value arrives exactly once.
class ChanStressTest : public testing::TestWithParam<size_t> {};

TEST_P(ChanStressTest, EveryValueArrivesExactlyOnce) {
  constexpr int kProducers = 4, kConsumers = 4, kPerProducer = 500;
  Chan<int> ch(GetParam());
  Chan<int> never;  // a second case for the selects, never ready
  std::vector<std::atomic<int>> seen(kProducers * kPerProducer);
  WaitGroup producing;
  std::vector<std::jthread> threads;
  producing.Add(kProducers);
  for (int p = 0; p < kProducers; ++p) {
    threads.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i) {
        int v = p * kPerProducer + i;
        if (p % 2 == 0) {
          ASSERT_FALSE(ch.Send(v));
        } else {
          bool ok = false;
          ASSERT_EQ(Select(RecvCase(never), SendCase(ch, v, &ok)), 1);
          ASSERT_TRUE(ok);
        }
      }
      producing.Done();
    });
  }
  for (int c = 0; c < kConsumers; ++c) {
    threads.emplace_back([&, c] {
      for (;;) {
        std::optional<int> v;
        if (c % 2 == 0) {
          auto got = ch.Recv();
          if (got) v = *got;
        } else {
          Select(RecvCase(ch, &v), RecvCase(never));
        }
        if (!v) return;  // closed and drained
        seen[*v].fetch_add(1);
      }
    });
  }
  producing.Wait();
  ch.Close();
  threads.clear();
  for (size_t v = 0; v < seen.size(); ++v) ASSERT_EQ(seen[v].load(), 1) << "value " << v;
}

INSTANTIATE_TEST_SUITE_P(Capacities, ChanStressTest, testing::Values(0, 1, 16),
                         [](const auto& info) { return "cap" + std::to_string(info.param); });

}  // namespace
}  // namespace wy
