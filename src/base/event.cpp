#include "base/event.h"

#include "base/context.h"

namespace wy {

void detail::EventState::SetLocked() {
  if (set.load(std::memory_order_relaxed)) return;
  while (!waiters.Empty()) Complete(waiters.Front());
  // Last: a waiter that sees the flag without the lock may destroy the event
  // right away.
  set.store(true, std::memory_order_release);
}

void Event::Set() {
  std::lock_guard lock(detail::Mu());
  s_->SetLocked();
}

void Event::Wait() const {
  if (IsSet()) return;
  detail::EventCase c(s_.get());
  detail::SelectCase* cases[] = {&c};
  detail::Select(cases, true);
}

Error Event::Wait(const Context& ctx) const {
  if (IsSet()) return {};
  detail::EventCase c(s_.get());
  detail::EventCase done(ctx.Done().state());
  detail::SelectCase* cases[] = {&c, &done};
  if (detail::Select(cases, true) == 0) return {};
  return ctx.Err();
}

}  // namespace wy
