#include "net/lookup.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <optional>

#include "base/executor.h"
#include "base/select.h"
#include "net/ip.h"

namespace wy::net {
namespace {

// System resolver calls block for as long as the system takes; a few workers
// keep one stuck query from holding up the others without a thread per call.
constexpr size_t kResolverThreads = 4;

Executor& resolverWorkers() {
  static Executor* e = new Executor("resolver", kResolverThreads);
  return *e;
}

struct query {
  std::mutex mu;
  std::optional<std::expected<std::vector<std::string>, Error>> result;
  Event done;
};

}  // namespace

std::expected<std::vector<std::string>, Error> LookupHost(const Context& ctx, std::string_view host) {
  if (Error err = ctx.Err()) return std::unexpected(err);
  auto q = std::make_shared<query>();
  resolverWorkers().Post([q, h = std::string(host)] {
    auto r = detail::LookupHostBlocking(h);
    if (r) {
      // The resolver lists an address once per socket type on some systems.
      std::vector<std::string> uniq;
      for (auto& a : *r)
        if (std::find(uniq.begin(), uniq.end(), a) == uniq.end()) uniq.push_back(std::move(a));
      r = std::move(uniq);
    }
    {
      std::lock_guard lock(q->mu);
      q->result = std::move(r);
    }
    q->done.Set();
  });
  if (Select(DoneCase(q->done), DoneCase(ctx)) == 1 && !q->done.IsSet()) return std::unexpected(ctx.Err());
  std::lock_guard lock(q->mu);
  return std::move(*q->result);
}

namespace detail {

std::expected<std::vector<std::string>, Error> dialAddrs(const Context& ctx, const std::string& host,
                                                         std::chrono::steady_clock::time_point deadline) {
  if (ParseIPv4(host) || ParseIPv6(host)) return std::vector<std::string>{host};
  auto [lctx, cancel] =
      WithTimeout(ctx, std::chrono::duration_cast<Duration>(deadline - std::chrono::steady_clock::now()));
  auto r = LookupHost(lctx, host);
  cancel();
  return r;
}

}  // namespace detail

}  // namespace wy::net
