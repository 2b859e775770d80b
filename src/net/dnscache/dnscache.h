#pragma once

// A caching name resolver, and a dial function that uses it: several IPv4
// addresses are raced, and when every address of a host fails to connect
// and none of them ever connected before, the host's addresses are looked up
// again through a fallback lookup and raced once more.
//
//   auto r = std::make_shared<dnscache::Resolver>(dnscache::ResolverConfig{
//       .LookupIPFallback = dnsfallback::LookupFunc({}), .UseLastGood = true});
//   http1::DialFn dial = dnscache::Dialer(plainDial, r);
//
// Debug lines ("dnscache: ...") go to the log when WY_DEBUG_DNS_CACHE is set.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/executor.h"
#include "net/http1/http1.h"
#include "types/logger/logger.h"

namespace wy::net::dnscache {

// Every address of a host, as IP texts.
using LookupFn =
    std::function<std::expected<std::vector<std::string>, Error>(const Context& ctx, std::string_view host)>;

// A resolved host. Addresses are canonical IP texts; an IPv4 address is
// always in its dotted four-byte form. Either of ip4 and ip6 may be empty.
struct IPs {
  std::string ip4;               // the first IPv4 address
  std::string ip6;               // the first IPv6 address
  std::vector<std::string> all;  // every address, in the resolver's order
  bool operator==(const IPs&) const = default;
};

inline constexpr auto kDefaultTTL = std::chrono::minutes(10);

struct ResolverConfig {
  // Ordinary lookups. None: the platform's resolver (net::LookupHost).
  LookupFn Forward;
  // Asked when Forward fails or finds nothing. None: no second lookup.
  LookupFn LookupIPFallback;
  // How long an answer is kept; 0 or less means kDefaultTTL.
  Duration TTL{};
  // Answer with an expired entry when a fresh lookup fails.
  bool UseLastGood = false;
  // Expiry and lookup deadlines are measured on it. None: the system clock.
  Clock* clock = nullptr;
  // Where the debug lines go (when WY_DEBUG_DNS_CACHE is set at
  // construction). None: the standard logger.
  types::logger::Logf logf;
};

class Resolver {
 public:
  explicit Resolver(ResolverConfig c = {});
  ~Resolver();
  Resolver(const Resolver&) = delete;
  Resolver& operator=(const Resolver&) = delete;

  // The addresses of host: a literal as itself, else from the cache or a
  // lookup that concurrent callers for the same host share. Returns when ctx
  // ends (its error) without stopping the shared lookup.
  std::expected<IPs, Error> LookupIP(const Context& ctx, std::string_view host);

  // Whether a fallback lookup is configured, and the call of it.
  bool HasFallback() const;
  std::expected<std::vector<std::string>, Error> LookupFallback(const Context& ctx,
                                                                std::string_view host) const;

  Clock& clock() const;
  const types::logger::Logf& debugf() const;

 private:
  // Shared with lookups in flight, which may outlive the resolver.
  struct state;
  std::shared_ptr<state> s_;
};

struct DialerOptions {
  // Where racing dials run. Default: a process-wide pool of a few workers.
  Executor* executor = nullptr;
};

// A dial function (ctx, network, "host:port") over forwardDial that resolves
// host with r. See the top of this file.
http1::DialFn Dialer(http1::DialFn forwardDial, std::shared_ptr<Resolver> r, DialerOptions o = {});

// The gap between the starts of two racing dials, unless one fails sooner.
inline constexpr auto kRaceStartGap = std::chrono::milliseconds(300);
// The least time a raced attempt gets when the dial has a deadline.
inline constexpr auto kMinAttemptTime = std::chrono::seconds(2);

}  // namespace wy::net::dnscache
