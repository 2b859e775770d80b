#include <map>
#include <mutex>
#include <optional>

#include "base/fmt.h"
#include "base/select.h"
#include "envknob/envknob.h"
#include "ipn/netaddr.h"
#include "net/dnscache/dnscache.h"
#include "net/lookup.h"

namespace wy::net::dnscache {
namespace {

constexpr auto kForwardTimeout = std::chrono::seconds(10);
constexpr auto kRefreshTimeout = std::chrono::seconds(3);  // when a last good answer waits
constexpr auto kFallbackTimeout = std::chrono::seconds(30);
constexpr size_t kLookupThreads = 4;

// Shared lookups wait on the name service; a few workers serve them all.
Executor& lookupWorkers() {
  static Executor* e = new Executor("dnscache lookup", kLookupThreads);
  return *e;
}

bool is4(std::string_view ip) { return ip.find(':') == std::string_view::npos; }

// The one address a log line shows for an answer.
const std::string& primary(const IPs& ips) { return ips.ip4.empty() ? ips.ip6 : ips.ip4; }

}  // namespace

struct Resolver::state {
  ResolverConfig cfg;
  types::logger::Logf debug;

  struct entry {
    IPs ips;
    TimePoint expires;
  };
  struct flight {
    Event done;
    std::expected<IPs, Error> result = std::unexpected(Error{});
  };

  std::mutex mu;  // guards ipCache and sf
  std::map<std::string, entry, std::less<>> ipCache;
  std::map<std::string, std::shared_ptr<flight>, std::less<>> sf;

  std::optional<entry> cached(std::string_view host) {
    std::lock_guard lock(mu);
    auto it = ipCache.find(host);
    if (it == ipCache.end()) return std::nullopt;
    return it->second;
  }

  // The lookup proper, shared by the callers of one host.
  std::expected<IPs, Error> lookupIP(const std::string& host) {
    auto e = cached(host);
    const TimePoint now = cfg.clock->Now();
    if (e && now < e->expires) {
      debug("dnscache: %q found in cache as %v", host, primary(e->ips));
      return e->ips;
    }
    const auto timeout = cfg.UseLastGood && e ? Duration(kRefreshTimeout) : Duration(kForwardTimeout);
    std::expected<std::vector<std::string>, Error> found;
    {
      auto [ctx, cancel] = WithTimeout(Background(), timeout, *cfg.clock);
      found = cfg.Forward(ctx, host);
      cancel();
    }
    if ((!found || found->empty()) && cfg.LookupIPFallback) {
      auto [ctx, cancel] = WithTimeout(Background(), kFallbackTimeout, *cfg.clock);
      found = cfg.LookupIPFallback(ctx, host);
      cancel();
    }
    if (!found) return std::unexpected(found.error());
    IPs ips;
    for (const auto& a : *found) {
      auto ip = ipn::ParseIPUnmapped(a);
      if (!ip) continue;
      if (is4(*ip) && ips.ip4.empty()) ips.ip4 = *ip;
      if (!is4(*ip) && ips.ip6.empty()) ips.ip6 = *ip;
      ips.all.push_back(std::move(*ip));
    }
    if (ips.all.empty()) return std::unexpected(Errorf("no IPs for %q found", host));
    {
      std::lock_guard lock(mu);
      ipCache[host] = {ips, cfg.clock->Now() + cfg.TTL};
    }
    return ips;
  }
};

Resolver::Resolver(ResolverConfig c) : s_(std::make_shared<state>()) {
  if (!c.Forward) c.Forward = [](const Context& ctx, std::string_view host) { return LookupHost(ctx, host); };
  if (c.TTL <= Duration::zero()) c.TTL = kDefaultTTL;
  if (!c.clock) c.clock = &SystemClock();
  if (!c.logf) c.logf = types::logger::StdLogf();
  s_->debug = envknob::Bool("WY_DEBUG_DNS_CACHE") ? c.logf : types::logger::Discard();
  s_->cfg = std::move(c);
}

Resolver::~Resolver() = default;

bool Resolver::HasFallback() const { return static_cast<bool>(s_->cfg.LookupIPFallback); }

std::expected<std::vector<std::string>, Error> Resolver::LookupFallback(const Context& ctx,
                                                                        std::string_view host) const {
  if (!s_->cfg.LookupIPFallback) return std::unexpected(Error::New("no fallback lookup"));
  return s_->cfg.LookupIPFallback(ctx, host);
}

Clock& Resolver::clock() const { return *s_->cfg.clock; }
const types::logger::Logf& Resolver::debugf() const { return s_->debug; }

std::expected<IPs, Error> Resolver::LookupIP(const Context& ctx, std::string_view host) {
  const auto& debug = s_->debug;
  if (auto ip = ipn::ParseIPUnmapped(host)) {
    debug("dnscache: %q is an IP", host);
    if (is4(*ip)) return IPs{*ip, "", {*ip}};
    return IPs{"", *ip, {*ip}};
  }
  if (auto e = s_->cached(host); e && s_->cfg.clock->Now() < e->expires) {
    debug("dnscache: %q = %v (cached)", host, primary(e->ips));
    return e->ips;
  }

  std::shared_ptr<state::flight> f;
  {
    std::lock_guard lock(s_->mu);
    auto& slot = s_->sf[std::string(host)];
    if (!slot) {
      slot = std::make_shared<state::flight>();
      lookupWorkers().Post([s = s_, f = slot, h = std::string(host)] {
        auto r = s->lookupIP(h);
        {
          std::lock_guard lock(s->mu);
          f->result = std::move(r);
          s->sf.erase(h);
        }
        f->done.Set();
      });
    }
    f = slot;
  }
  if (Select(DoneCase(f->done), DoneCase(ctx)) == 1 && !f->done.IsSet()) {
    debug("dnscache: context done while resolving %q: %v", host, ctx.Err());
    return std::unexpected(ctx.Err());
  }
  std::expected<IPs, Error> r = [&] {
    std::lock_guard lock(s_->mu);
    return f->result;
  }();
  if (r) return r;
  if (s_->cfg.UseLastGood) {
    if (auto e = s_->cached(host)) {
      debug("dnscache: %q using %v after error", host, primary(e->ips));
      return e->ips;
    }
  }
  debug("dnscache: error resolving %q: %v", host, r.error());
  return r;
}

}  // namespace wy::net::dnscache
