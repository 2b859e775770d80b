#pragma once

// Runs operations on a window's thread, in the order they were handed over,
// from any thread. Each Post queues the operation and posts the window a
// private message; the window procedure passes its messages to Handle, which
// runs the queue. Window messages (unlike thread messages) also reach the
// window inside modal loops: moving, resizing, message boxes.

#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>

namespace wy::webview {

class Dispatcher {
 public:
  // The private message; its arguments are unused.
  static constexpr UINT kMessage = WM_APP + 0x3a7;

  explicit Dispatcher(HWND window) : window_(window) {}
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // Any thread. An operation posted after the window is gone never runs.
  void Post(std::function<void()> fn);

  // The window's thread: for kMessage runs the queued operations, one at a
  // time, and returns true; other messages are not its own.
  bool Handle(UINT msg);

 private:
  HWND window_;
  std::mutex mu_;
  std::deque<std::function<void()>> queue_;  // under mu_
};

}  // namespace wy::webview
