#include "base/context.h"

#include <mutex>
#include <unordered_set>

#include "base/waitq.h"

namespace wy {
namespace detail {

// Guarded by Mu(), except the fields fixed at creation.
struct ContextState {
  struct DeadlineTimer final : TimerEntry {
    DeadlineTimer(Clock& c, ContextState* s) : TimerEntry(c), ctx(s) {}
    void FireLocked(TimePoint, AfterFire&) override { ctx->CancelLocked(ErrDeadlineExceeded, true); }
    ContextState* ctx;
  };

  explicit ContextState(std::shared_ptr<ContextState> p) : parent(std::move(p)) {}
  ~ContextState();

  void CancelLocked(const Error& e, bool detach_from_parent);

  const std::shared_ptr<ContextState> parent;  // null only for the background context
  Event done;
  Error err;
  bool registered = false;  // listed in parent->children
  std::unordered_set<ContextState*> children;
  std::optional<TimePoint> deadline;
  Clock* deadline_clock = nullptr;
  std::optional<DeadlineTimer> timer;
};

ContextState::~ContextState() {
  std::lock_guard lock(Mu());
  if (registered) parent->children.erase(this);
  if (timer) UnscheduleLocked(&*timer);
  // Members, the parent reference among them, are released after the lock.
}

void ContextState::CancelLocked(const Error& e, bool detach_from_parent) {
  if (err) return;
  err = e;
  done.state()->SetLocked();
  if (timer) UnscheduleLocked(&*timer);
  for (ContextState* child : children) {
    child->registered = false;
    child->CancelLocked(e, false);
  }
  children.clear();
  if (detach_from_parent && registered) {
    parent->children.erase(this);
    registered = false;
  }
}

struct ContextAccess {
  static const std::shared_ptr<ContextState>& State(const Context& c) { return c.s_; }
  static Context Make(std::shared_ptr<ContextState> s) { return Context(std::move(s)); }
};

size_t ContextChildren(const Context& ctx) {
  std::lock_guard lock(Mu());
  return ContextAccess::State(ctx)->children.size();
}

}  // namespace detail

namespace {

using detail::ContextAccess;
using detail::ContextState;

const std::shared_ptr<ContextState>& BackgroundState() {
  static auto* s = new std::shared_ptr<ContextState>(std::make_shared<ContextState>(nullptr));
  return *s;
}

std::pair<Context, CancelFunc> NewChild(const Context& parent, std::optional<TimePoint> deadline,
                                        Clock& clock) {
  const auto& p = ContextAccess::State(parent);
  auto s = std::make_shared<ContextState>(p);
  {
    std::lock_guard lock(detail::Mu());
    // A parent that ends sooner makes our own deadline moot.
    if (deadline && p->deadline && p->deadline_clock == &clock && *p->deadline <= *deadline) deadline.reset();
    s->deadline = deadline ? deadline : p->deadline;
    s->deadline_clock = deadline ? &clock : p->deadline_clock;
    if (p->err) {
      s->CancelLocked(p->err, false);
    } else if (p->parent) {  // the background context never ends: no need to register
      p->children.insert(s.get());
      s->registered = true;
    }
    if (deadline && !s->err) {
      if (*deadline <= clock.Now()) {
        s->CancelLocked(ErrDeadlineExceeded, true);
      } else {
        s->timer.emplace(clock, s.get());
        detail::ScheduleLocked(&*s->timer, *deadline);
      }
    }
  }
  CancelFunc cancel = [s] {
    std::lock_guard lock(detail::Mu());
    s->CancelLocked(ErrContextCanceled, true);
  };
  return {ContextAccess::Make(std::move(s)), std::move(cancel)};
}

}  // namespace

Context::Context() : s_(BackgroundState()) {}

const Event& Context::Done() const { return s_->done; }

Error Context::Err() const {
  if (!s_->parent) return {};
  std::lock_guard lock(detail::Mu());
  // A deadline that has passed ends its context when asked, though the timer
  // may not have fired yet (a busy machine): a call cut short by a deadline of
  // its own, such as a socket's, then sees why. The context that holds the
  // timer ends, and with it its descendants.
  if (!s_->err && s_->deadline && s_->deadline_clock->Now() >= *s_->deadline) {
    ContextState* owner = s_.get();
    for (ContextState* c = s_.get(); c; c = c->parent.get()) {
      if (c->timer && c->deadline == s_->deadline) {
        owner = c;
        break;
      }
    }
    owner->CancelLocked(ErrDeadlineExceeded, true);
  }
  return s_->err;
}

std::optional<TimePoint> Context::Deadline() const { return s_->deadline; }

Context Background() { return Context(); }

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  return NewChild(parent, std::nullopt, SystemClock());
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, TimePoint deadline, Clock& clock) {
  return NewChild(parent, deadline, clock);
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Duration timeout, Clock& clock) {
  return NewChild(parent, clock.Now() + timeout, clock);
}

}  // namespace wy
