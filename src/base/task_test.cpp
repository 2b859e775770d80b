#include "base/task.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "base/event.h"
#include "base/waitgroup.h"

namespace wy {
namespace {

bool Running(const std::string& name) {
  auto names = RunningTaskNames();
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST(TaskTest, TasksCarryTheirNameAndAreCountedWhileTheyRun) {
  Event release, done;
  std::string seen_name;
  const int before = RunningTasks();
  Go("probe task", [&] {
    seen_name = CurrentTaskName();
    release.Wait();
    done.Set();
  });
  EXPECT_TRUE(Running("probe task")) << "counted from the start";
  EXPECT_EQ(RunningTasks(), before + 1);
  release.Set();
  done.Wait();
  EXPECT_EQ(seen_name, "probe task");
  EXPECT_EQ(CurrentTaskName(), "") << "the test's own thread was not started by Go";
}

// Many short named tasks, each ending while the next ones start: every one
// runs, under its own name. (A thread-local name with a destructor broke this
// under MinGW: the heap was corrupted as threads ended.)
TEST(TaskTest, ManyShortTasksAllRunUnderTheirNames) {
  constexpr int kTasks = 2000;
  std::atomic<int> ran{0}, misnamed{0};
  WaitGroup wg;
  wg.Add(kTasks);
  for (int i = 0; i < kTasks; ++i) {
    const std::string name = i % 2 ? "short task with a name longer than the small-string buffer" : "short";
    Go(name, [&, name] {
      if (CurrentTaskName() != name) misnamed++;
      ran++;
      wg.Done();
    });
  }
  wg.Wait();
  EXPECT_EQ(ran.load(), kTasks);
  EXPECT_EQ(misnamed.load(), 0);
}

TEST(TaskTest, JoinableTasksAndWaitGroup) {
  WaitGroup wg;
  std::atomic<int> sum{0};
  {
    std::vector<std::jthread> tasks;
    wg.Add(5);
    for (int i = 1; i <= 5; ++i) {
      tasks.push_back(GoJoinable("worker", [&, i] {
        sum += i;
        wg.Done();
      }));
    }
    wg.Wait();
    EXPECT_EQ(sum, 15);
  }
  EXPECT_FALSE(Running("worker")) << "all joined";
  wg.Wait();  // at zero: returns at once
}

}  // namespace
}  // namespace wy
