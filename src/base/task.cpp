#include "base/task.h"

#include <mutex>
#include <set>

namespace wy {
namespace {

struct Registry {
  std::mutex mu;
  std::multiset<std::string> names;
};

Registry& registry() {
  static auto* r = new Registry;  // detached tasks may outlive static destruction
  return *r;
}

// The calling thread's name, one of the interned ones below. Thread-local
// state stays trivially destructible: with MinGW, a thread_local object with
// a destructor corrupts the heap when threads end (a std::string freed an
// address read from another thread's text), and under Wine tasks started
// meanwhile then never ran.
thread_local const std::string* current_name = nullptr;

// Every name a thread has had; the program uses a few dozen.
const std::string& intern(std::string_view name) {
  static auto* mu = new std::mutex;
  static auto* names = new std::set<std::string, std::less<>>;
  std::lock_guard lock(*mu);
  auto it = names->find(name);
  if (it == names->end()) it = names->emplace(name).first;
  return *it;
}

// Registers the task at once, so RunningTasks counts it before it is scheduled.
std::function<void()> Wrap(std::string name, std::function<void()> fn) {
  {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    r.names.insert(name);
  }
  return [name = std::move(name), fn = std::move(fn)] {
    SetCurrentThreadName(name);
    struct Unregister {
      const std::string& name;
      ~Unregister() {
        Registry& r = registry();
        std::lock_guard lock(r.mu);
        r.names.erase(r.names.find(name));
      }
    } unregister{name};
    fn();
  };
}

}  // namespace

void Go(std::string name, std::function<void()> fn) {
  detail::StartDetached(Wrap(std::move(name), std::move(fn)));
}

std::jthread GoJoinable(std::string name, std::function<void()> fn) {
  return std::jthread(Wrap(std::move(name), std::move(fn)));
}

int RunningTasks() {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  return static_cast<int>(r.names.size());
}

std::vector<std::string> RunningTaskNames() {
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  return {r.names.begin(), r.names.end()};
}

const std::string& CurrentTaskName() {
  static const auto* none = new std::string;
  return current_name ? *current_name : *none;
}

void SetCurrentThreadName(std::string_view name) {
  current_name = &intern(name);
  detail::SetOsThreadName(*current_name);
}

void TaskGroup::Go(std::string name, std::function<void()> fn) {
  wg_.Add(1);
  wy::Go(std::move(name), [this, fn = std::move(fn)] {
    fn();
    wg_.Done();
  });
}

}  // namespace wy
