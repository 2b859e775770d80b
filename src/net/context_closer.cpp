/*
 * Queues one wait per ContextCloser on four shared workers, each holding its own reference to the
 * connection and the state. Both the end of the context and Stop try to set claimed, and the first
 * one decides.
 */
#include "net/context_closer.h"

#include <atomic>
#include <variant>

#include "base/chan.h"
#include "base/executor.h"
#include "base/select.h"

namespace wy::net {

struct ContextCloser::state {
  Chan<std::monostate> done;
  std::atomic<bool> claimed{false};
};

namespace {
Executor& closerWorkers() {
  static auto* ex = new Executor("conn ctx watch", 4);  // its workers outlive static destruction
  return *ex;
}
}  // namespace

ContextCloser::ContextCloser(const Context& ctx, std::shared_ptr<Conn> c) : st_(std::make_shared<state>()) {
  closerWorkers().Post([ctx, c = std::move(c), st = st_] {
    if (Select(RecvCase(st->done), DoneCase(ctx)) == 1 && !st->claimed.exchange(true)) c->Close();
  });
}

bool ContextCloser::Stop() {
  if (!stopped_) {
    stopped_ = true;
    // False here means Stop came first: the waiter then finds claimed set and leaves the
    // connection open.
    cancelled_ = st_->claimed.exchange(true);
    st_->done.Close();
  }
  return cancelled_;
}

}  // namespace wy::net
