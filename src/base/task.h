#pragma once

// Tasks: the program's long-running activities, each on its own std::thread,
// named so that logs and debuggers tell them apart, and counted for the
// diagnostics pages.

#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/waitgroup.h"

namespace wy {

// Runs fn on a new detached thread called name.
void Go(std::string name, std::function<void()> fn);

// Tasks that their owner waits for before it goes: Go starts one, Wait (and
// the destructor) waits for every one started so far.
class TaskGroup {
 public:
  TaskGroup() = default;
  ~TaskGroup() { Wait(); }
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  void Go(std::string name, std::function<void()> fn);
  void Wait() { wg_.Wait(); }

 private:
  WaitGroup wg_;
};

// Runs fn on a new thread called name that the caller owns (joined when the
// returned jthread is destroyed).
std::jthread GoJoinable(std::string name, std::function<void()> fn);

// How many tasks started by Go or GoJoinable are still running, and their names
// in sorted order.
int RunningTasks();
std::vector<std::string> RunningTaskNames();

// The calling thread's name as given to Go, GoJoinable or SetCurrentThreadName;
// empty for threads started otherwise.
const std::string& CurrentTaskName();

// Names the calling thread, for the operating system too where it has thread
// names (Linux shows at most 15 bytes of it).
void SetCurrentThreadName(std::string_view name);

namespace detail {
// Per platform: task_linux.cpp, task_windows.cpp.
void SetOsThreadName(const std::string& name);
// Runs fn on a new thread that nobody joins; throws std::system_error like
// std::thread when no thread can be made.
void StartDetached(std::function<void()> fn);
}  // namespace detail

}  // namespace wy
