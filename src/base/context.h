#pragma once

// Context: the end of an activity, by cancellation or deadline, passed down to
// everything that activity started. A Context is a cheap copyable handle.
//
//   auto [ctx, cancel] = WithTimeout(parent, std::chrono::seconds(3));
//   ... ch.Recv(ctx) ...  Select(..., DoneCase(ctx))
//   cancel();
//
// Ending a context ends its children; a child that ends first takes itself off
// its parent, so long-lived parents do not collect dead children. Call the
// cancel function once the work is done (it may be called any number of times,
// from any thread).

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/clock.h"
#include "base/error.h"
#include "base/event.h"

namespace wy {

namespace detail {
struct ContextState;
struct ContextAccess;
}  // namespace detail

class Context {
 public:
  // The background context: never ends, has no deadline.
  Context();

  // Set once the context has ended; wait on it or use DoneCase(ctx).
  const Event& Done() const;
  // No error while the context lives; then ErrContextCanceled ("context
  // canceled") or ErrDeadlineExceeded ("context deadline exceeded").
  Error Err() const;
  // The time at which the context ends by itself, if any (on the clock it was
  // made with).
  std::optional<TimePoint> Deadline() const;

 private:
  friend struct detail::ContextAccess;
  explicit Context(std::shared_ptr<detail::ContextState> s) : s_(std::move(s)) {}
  std::shared_ptr<detail::ContextState> s_;
};

using CancelFunc = std::function<void()>;

Context Background();

// A child of parent that ends when cancel is called or parent ends.
std::pair<Context, CancelFunc> WithCancel(const Context& parent);
// A child that also ends with ErrDeadlineExceeded at deadline, or after
// timeout, measured on clock.
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, TimePoint deadline,
                                            Clock& clock = SystemClock());
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Duration timeout,
                                           Clock& clock = SystemClock());

namespace detail {
// For tests: how many live children are registered with ctx.
size_t ContextChildren(const Context& ctx);
}  // namespace detail

}  // namespace wy
