#include "base/executor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "base/event.h"
#include "base/task.h"
#include "base/timer.h"

namespace wy {
namespace {

using namespace std::chrono_literals;

TEST(ExecutorTest, OneWorkerRunsWorkInOrderOnOneThread) {
  Executor ex("serial test");
  std::vector<int> order;
  std::mutex mu;
  for (int i = 0; i < 100; ++i) {
    ex.Post([&, i] {
      std::lock_guard lock(mu);
      order.push_back(i);
    });
  }
  ex.Drain();
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  EXPECT_EQ(ex.Threads(), 1u);
  ex.Close();
}

TEST(ExecutorTest, GrowsOnlyWhileEveryWorkerIsBusyAndNeverPastItsMaximum) {
  Executor ex("pool test", 3);
  Event release;
  std::atomic<int> started{0};
  for (int i = 0; i < 10; ++i) {
    ex.Post([&] {
      ++started;
      release.Wait();
    });
  }
  while (started.load() < 3) std::this_thread::yield();
  EXPECT_EQ(ex.Threads(), 3u);
  release.Set();
  ex.Drain();
  EXPECT_EQ(started.load(), 10);
  // Idle workers take new work: no new thread for it.
  for (int i = 0; i < 50; ++i) ex.Post([] {});
  ex.Drain();
  EXPECT_EQ(ex.Threads(), 3u);
  ex.Close();
}

TEST(ExecutorTest, CloseRunsWhatWasPostedThenRefusesWork) {
  Executor ex("close test");
  Event release;
  std::atomic<int> ran{0};
  ex.Post([&] { release.Wait(); });
  for (int i = 0; i < 5; ++i) ex.Post([&] { ++ran; });
  release.Set();
  ex.Close();
  EXPECT_EQ(ran.load(), 5);
  EXPECT_FALSE(ex.Post([&] { ++ran; }));
  ex.Close();  // again: nothing
  EXPECT_EQ(ran.load(), 5);
}

TEST(ExecutorTest, TimerCallbacksRunOnTheSharedPoolNotOnAThreadEach) {
  const int before = RunningTasks();
  std::atomic<int> fired{0};
  Event all;
  for (int i = 0; i < 200; ++i) {
    AfterFunc(1ms, [&] {
      if (++fired == 200) all.Set();
    });
  }
  all.Wait();
  EXPECT_LE(SharedExecutor().Threads(), 4u);
  EXPECT_LE(RunningTasks(), before + 1 + 4) << "the timer thread and the pool, nothing per firing";
}

}  // namespace
}  // namespace wy
