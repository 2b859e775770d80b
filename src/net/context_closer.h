#pragma once

// Closes a connection when a context ends, until Stop: a Read or Write
// blocked on it then returns, so a handshake or an exchange with a peer that
// never answers ends with the context. The waits run on a few shared workers,
// not on a thread per connection.
//
//   ContextCloser watch(ctx, conn);
//   ... blocking exchange on conn ...
//   if (watch.Stop()) return std::unexpected(ctx.Err());

#include <memory>

#include "base/context.h"
#include "net/conn.h"

namespace wy::net {

class ContextCloser {
 public:
  ContextCloser(const Context& ctx, std::shared_ptr<Conn> c);
  ~ContextCloser() { Stop(); }
  ContextCloser(const ContextCloser&) = delete;
  ContextCloser& operator=(const ContextCloser&) = delete;
  // True when the context closed the connection.
  bool Stop();

 private:
  struct state;
  std::shared_ptr<state> st_;
  bool stopped_ = false, cancelled_ = false;
};

}  // namespace wy::net
