#include <windows.h>

#include "cmd/wyrelink-gui/webview/dispatcher_windows.h"

namespace wy::webview {

void Dispatcher::Post(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    queue_.push_back(std::move(fn));
  }
  // One message per operation; a message that finds the queue already run is
  // harmless. Should posting fail (a full message queue), the operation runs
  // with the next message.
  PostMessageW(window_, kMessage, 0, 0);
}

bool Dispatcher::Handle(UINT msg) {
  if (msg != kMessage) return false;
  // One at a time, taken under the lock: an operation that runs a modal loop
  // lets the next messages run the rest, still in order.
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mu_);
      if (queue_.empty()) break;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    fn();
  }
  return true;
}

}  // namespace wy::webview
