#pragma once

// Event: a one-shot signal, the equivalent of closing a channel that carries
// no values ("the menu exists", "shutdown has started", a context's end).
// Once set it stays set; waiting on a set event returns at once. Copies share
// the same signal. It can be waited on in Select with DoneCase.

#include <atomic>
#include <memory>

#include "base/error.h"
#include "base/waitq.h"

namespace wy {

class Context;

namespace detail {

struct EventState {
  std::atomic<bool> set{false};  // written under Mu(), read anywhere
  WaitList waiters;

  void SetLocked();
};

// Select case: ready once the event is set.
class EventCase final : public SelectCase {
 public:
  explicit EventCase(EventState* s) : s_(s) {}
  bool TryLocked() override { return s_->set.load(std::memory_order_relaxed); }
  void ParkLocked(Sudog* s) override { s_->waiters.Push(s); }

 private:
  EventState* s_;
};

}  // namespace detail

class Event {
 public:
  Event() : s_(std::make_shared<detail::EventState>()) {}

  // Sets the event and wakes everyone waiting for it; later calls do nothing.
  void Set();
  bool IsSet() const { return s_->set.load(std::memory_order_acquire); }
  // Waits until the event is set.
  void Wait() const;
  // Waits until the event is set (no error) or ctx ends (its error).
  Error Wait(const Context& ctx) const;

  friend bool operator==(const Event& a, const Event& b) { return a.s_ == b.s_; }

  detail::EventState* state() const { return s_.get(); }

 private:
  std::shared_ptr<detail::EventState> s_;
};

}  // namespace wy
