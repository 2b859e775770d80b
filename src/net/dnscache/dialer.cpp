#include <map>
#include <mutex>

#include "base/fmt.h"
#include "base/select.h"
#include "base/timer.h"
#include "ipn/netaddr.h"
#include "net/dnscache/dnscache.h"

namespace wy::net::dnscache {
namespace {

// Racing dials wait on connects; a few workers serve every race in the
// process. Races are rare (the log upload's second try), so this bounds the
// thread count without delaying starts in practice.
constexpr size_t kDialThreads = 8;

Executor& dialWorkers() {
  static Executor* e = new Executor("dnscache dial", kDialThreads);
  return *e;
}

bool is4(std::string_view ip) { return ip.find(':') == std::string_view::npos; }

using DialResult = std::expected<std::unique_ptr<Conn>, Error>;

struct dialer {
  http1::DialFn fwd;
  std::shared_ptr<Resolver> r;
  Executor* exec;

  std::mutex mu;                                 // guards pastConnect
  std::map<std::string, TimePoint> pastConnect;  // address -> last successful connection
};

// One call of the dial function.
class dialCall : public std::enable_shared_from_this<dialCall> {
 public:
  dialCall(std::shared_ptr<dialer> d, std::string network, std::string host, std::string port)
      : d_(std::move(d)), network_(std::move(network)), host_(std::move(host)), port_(std::move(port)) {}

  // Dials one address and notes how it went.
  DialResult dialOne(const Context& ctx, const std::string& ip) {
    auto c = d_->fwd(ctx, network_, JoinHostPort(ip, port_));
    if (!c) {
      std::lock_guard lock(mu_);
      fails_.emplace(ip, c.error());
    } else {
      const TimePoint now = d_->r->clock().Now();
      std::lock_guard lock(d_->mu);
      d_->pastConnect[ip] = now;
    }
    return c;
  }

  // After every address failed: when none of them ever connected, the name
  // service's answer is more suspect than the network.
  bool shouldTryBootstrap(const Context& ctx) {
    if (ctx.Err() || !d_->r->HasFallback()) return false;
    std::scoped_lock lock(mu_, d_->mu);
    for (const auto& [ip, err] : fails_)
      if (d_->pastConnect.contains(ip)) return false;
    return true;
  }

  DialResult raceDial(const Context& ctx, const std::vector<std::string>& ips);

 private:
  struct result {
    std::string ip;
    DialResult conn;
  };
  // What the dials of one race share with the race after it is decided.
  struct raceState {
    explicit raceState(size_t n) : results(n) {}
    std::mutex mu;  // guards decided; taken before sending on results
    bool decided = false;
    Chan<result> results;  // room for every dial, so none waits
  };

  std::shared_ptr<dialer> d_;
  const std::string network_, host_, port_;
  std::mutex mu_;                       // guards fails_
  std::map<std::string, Error> fails_;  // addresses that failed in this call
};

DialResult dialCall::raceDial(const Context& ctx, const std::vector<std::string>& ips) {
  std::vector<std::string> v4, v6;
  {
    std::lock_guard lock(mu_);
    for (const auto& ip : ips) {
      if (fails_.contains(ip)) continue;
      auto& group = is4(ip) ? v4 : v6;
      if (std::find(group.begin(), group.end(), ip) == group.end()) group.push_back(ip);
    }
  }
  if (v4.empty() && v6.empty()) return std::unexpected(Error::New("no IPs"));
  std::vector<std::string> order;
  for (size_t i = 0; i < std::max(v4.size(), v6.size()); ++i) {
    if (i < v4.size()) order.push_back(v4[i]);
    if (i < v6.size()) order.push_back(v6[i]);
  }

  auto [rctx, cancel] = WithCancel(ctx);
  auto st = std::make_shared<raceState>(order.size());
  Timer next = NewTimer(kRaceStartGap, d_->r->clock());
  next.Stop();
  size_t started = 0, running = 0;
  Error firstErr;

  auto start = [&] {
    const std::string ip = order[started++];
    ++running;
    // Armed before the dial goes out, so that whoever sees the dial start
    // also sees the timer of the next one.
    if (started < order.size()) next.Reset(kRaceStartGap);
    // Each attempt gets its share of what is left of the time, at least kMinAttemptTime.
    Duration share{};
    if (auto dl = ctx.Deadline()) {
      const auto left = std::chrono::duration_cast<Duration>(*dl - std::chrono::steady_clock::now());
      share = std::max<Duration>(left / static_cast<long>(order.size() - started + 1), kMinAttemptTime);
    }
    d_->exec->Post([self = shared_from_this(), rctx = rctx, st, ip, share] {
      DialResult c;
      if (share.count() > 0) {
        auto [actx, acancel] = WithTimeout(rctx, share);
        c = self->dialOne(actx, ip);
        acancel();
      } else {
        c = self->dialOne(rctx, ip);
      }
      std::lock_guard lock(st->mu);
      if (st->decided) {
        if (c) (*c)->Close();  // too late: the race has its answer
        return;
      }
      st->results.TrySend(result{ip, std::move(c)});
    });
  };
  // Ends the race: running dials are cancelled and whatever they still
  // deliver is closed.
  auto finish = [&] {
    cancel();
    next.Stop();
    std::lock_guard lock(st->mu);
    st->decided = true;
    while (auto r = st->results.TryRecv())
      if (r->conn) (*r->conn)->Close();
  };

  start();
  for (;;) {
    if (running == 0 && started == order.size()) {
      finish();
      return std::unexpected(firstErr);
    }
    std::optional<result> got;
    const Chan<TimePoint> tick = started < order.size() ? next.C() : Chan<TimePoint>::Nil();
    switch (Select(RecvCase(st->results, &got), RecvCase(tick), DoneCase(ctx))) {
      case 0:
        --running;
        if (got->conn) {
          DialResult won = std::move(got->conn);
          finish();
          return won;
        }
        if (!firstErr) firstErr = got->conn.error();
        if (started < order.size() && !ctx.Err()) start();  // no need to wait for the gap
        break;
      case 1:
        if (!ctx.Err()) start();
        break;
      default:
        finish();
        return std::unexpected(ctx.Err());
    }
  }
}

}  // namespace

http1::DialFn Dialer(http1::DialFn forwardDial, std::shared_ptr<Resolver> r, DialerOptions o) {
  auto d = std::make_shared<dialer>();
  d->fwd = std::move(forwardDial);
  d->r = std::move(r);
  d->exec = o.executor ? o.executor : &dialWorkers();
  return [d](const Context& ctx, std::string_view network, std::string_view address) -> DialResult {
    auto hp = SplitHostPort(address);
    if (!hp) return d->fwd(ctx, network, address);
    auto& [host, port] = *hp;
    auto ips = d->r->LookupIP(ctx, host);
    if (!ips) return std::unexpected(Errorf("failed to resolve %q: %w", host, ips.error()));
    auto dc = std::make_shared<dialCall>(d, std::string(network), host, port);

    std::vector<std::string> v4, v6;
    for (const auto& ip : ips->all) (is4(ip) ? v4 : v6).push_back(ip);
    DialResult res;
    if (v4.size() + v6.size() > 1) {
      // Several addresses: one that is dead (often a black-holed IPv6 one)
      // costs a head start, not the whole dial.
      v4.insert(v4.end(), v6.begin(), v6.end());
      d->r->debugf()("dnscache: racing %v for %s", v4, address);
      res = dc->raceDial(ctx, v4);
    } else {
      d->r->debugf()("dnscache: dialing %s, %s for %s", ips->ip4, ips->ip6, address);
      res = ips->ip4.empty() ? std::unexpected(Errorf("invalid IP %q", host)) : dc->dialOne(ctx, ips->ip4);
      if (!res && !ctx.Err() && !ips->ip6.empty()) res = dc->dialOne(ctx, ips->ip6);
    }
    if (res || !dc->shouldTryBootstrap(ctx)) return res;
    // Every address failed and none ever worked: try the fallback's answer.
    auto fb = d->r->LookupFallback(ctx, host);
    if (!fb) return res;
    std::vector<std::string> fips;
    for (const auto& a : *fb) {
      if (auto ip = ipn::ParseIPUnmapped(a)) fips.push_back(std::move(*ip));
    }
    if (auto c = dc->raceDial(ctx, fips)) return c;
    return res;
  };
}

}  // namespace wy::net::dnscache
