#include <pthread.h>

#include <thread>

#include "base/task.h"

namespace wy::detail {

void SetOsThreadName(const std::string& name) {
  // The kernel keeps 15 bytes and refuses longer names outright.
  pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

void StartDetached(std::function<void()> fn) { std::thread(std::move(fn)).detach(); }

}  // namespace wy::detail
