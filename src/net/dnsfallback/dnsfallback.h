#pragma once

// Name lookups for when the ordinary name service fails: ask the relays of a
// built-in map, over HTTPS to their fixed addresses, what a host's addresses
// are.
//
//   auto ips = dnsfallback::Lookup(ctx, "logs.example");      // built-in map
//   resolver.LookupIPFallback = dnsfallback::LookupFunc({.dial = bound});

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "net/http1/http1.h"
#include "net/knhttpproxy/proxy_url.h"
#include "types/knotcfg/knotcfg.h"
#include "types/logger/logger.h"

namespace wy::net::dnsfallback {

// Addresses as IP texts (IPv4 dotted, IPv6 in canonical form).
using Addrs = std::vector<std::string>;
using LookupFn = std::function<std::expected<Addrs, Error>(const Context& ctx, std::string_view host)>;

// The proxy for a request URL, or none.
using ProxyFn = std::function<std::expected<std::optional<knhttpproxy::ProxyURL>, Error>(
    const Context& ctx, std::string_view url)>;

// The relay map, read on first use: the file that WY_BOOTSTRAP_DNS_MAP names
// when it names one that parses, else the map the build was configured with
// (which, not parsing, ends the process; none configured: no relays). A
// node's "RLAYPort", when set, is the port its relay is asked on.
std::shared_ptr<const knotcfg::RLAYMap> BootstrapMap();
// A relay map from its JSON text; blank text is a map without relays.
std::expected<knotcfg::RLAYMap, Error> ParseBootstrapMap(std::string_view json);
// Whether m names at least one relay.
bool HasRelays(const knotcfg::RLAYMap& m);

// A relay to ask: its host name (for TLS and the request) and one address.
struct Candidate {
  std::string host;
  std::string ip;
  uint16_t port = 0;  // the node's own relay port; 0: Options.port
};

struct Options {
  // The relays to ask. Default: BootstrapMap().
  std::shared_ptr<const knotcfg::RLAYMap> map;
  // The relays' HTTPS port. Default: kRelayPort.
  uint16_t port = 0;
  // Opens TCP connections (network, "ip:port"). Default: a plain TCP dial with
  // a 30-second keep-alive.
  http1::DialFn dial;
  // The proxy for a relay request, when there is one. Default: none.
  ProxyFn proxy;
  // Trusted besides the system's roots (PEM); tests add their own authority.
  std::string extraRootsPEM;
  // The TLS client run over each relay connection, given the relay's host
  // name. Default: tlsdial with extraRootsPEM. Only tests replace it.
  http1::TLSFn tls;
  // Where the lookup's lines go. Default: the standard logger.
  types::logger::Logf logf;
  // Puts one family's candidates in the order they are asked. Default: a
  // uniform random shuffle.
  std::function<void(std::vector<Candidate>&)> shuffle;
  // What each relay's deadline is measured on. Default: the system clock.
  Clock* clock = nullptr;
};

// The addresses of host, from the first relay that knows them: a literal is
// its own answer; at most six relays are asked, alternating IPv4 and IPv6
// ones in random order, each with 3 seconds to answer.
std::expected<Addrs, Error> Lookup(const Context& ctx, std::string_view host);
std::expected<Addrs, Error> LookupWith(const Context& ctx, std::string_view host, const Options& o);
// Lookup with fixed options, as a lookup function for a resolver.
LookupFn LookupFunc(Options o);

// One relay's answer to "/bootstrap-dns?q=host": host names to address texts.
// The connection goes to ip (and o.port) whatever relayHost resolves to; TLS
// is checked for relayHost.
std::expected<std::map<std::string, Addrs>, Error> BootstrapDNSMap(const Context& ctx,
                                                                   std::string_view relayHost,
                                                                   std::string_view ip, std::string_view host,
                                                                   const Options& o);

// The largest relay answer read; a longer one is an error.
inline constexpr size_t kMaxAnswerBytes = 1 << 20;

}  // namespace wy::net::dnsfallback
