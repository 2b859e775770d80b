#pragma once

// Outgoing sockets of the log upload path, bound to the machine's
// default-route interface so they leave through the physical network even
// while our own tunnel is up, and sent through the SOCKS5 proxy that
// ALL_PROXY (or all_proxy) names, when it names one.
//
//   net::http1::DialFn dial = netns::FromDialer(logf, {.Timeout = 30s, .KeepAlive = 30s});
//
// Windows sets IP_UNICAST_IF / IPV6_UNICAST_IF to the interface with the
// cheapest default route (IP Helper). Linux reads the default routes from
// /proc/net/route and /proc/net/ipv6_route and sets SO_BINDTODEVICE. Kernels
// before 5.7 allow that only with CAP_NET_RAW: without it sockets stay
// unbound (logged once), since failing every dial would stop uploads for
// every ordinary user. Linux has no system proxy setting of its own: only the
// environment's proxies are used there.
// Loopback addresses are never bound.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "net/conn.h"
#include "net/knhttpproxy/proxy_url.h"
#include "types/logger/logger.h"

namespace wy::net::netns {

// Opens a byte stream to addr ("host:port") on network ("tcp", "tcp4",
// "tcp6"); the same shape as http1::DialFn.
using DialFunc = std::function<std::expected<std::unique_ptr<Conn>, Error>(
    const Context& ctx, std::string_view network, std::string_view addr)>;

// The plain dialer's settings.
struct Dialer {
  Duration Timeout{};    // per dial, 0: none
  Duration KeepAlive{};  // 0: off
};

// A dialer whose sockets are bound to the default-route interface, through
// the SOCKS5 proxy of ALL_PROXY when that names one (socks5:// or socks5h://,
// both resolving names at the proxy; credentials in the URL are sent as
// RFC 1929 user/password; anything else is logged and ignored).
// wrapDirect, when given, wraps the direct dialer (under the SOCKS5 proxy, so
// that names still reach the proxy as names): a racing dialer, for example.
using WrapFn = std::function<DialFunc(DialFunc direct)>;
DialFunc FromDialer(types::logger::Logf logf, Dialer d, WrapFn wrapDirect = {});

enum class Family { kIPv4, kIPv6 };

// Interface types and flags as IP Helper gives them.
inline constexpr uint32_t kIfTypeSoftwareLoopback = 24;
inline constexpr uint32_t kIfTypePropVirtual = 53;
inline constexpr uint32_t kAdapterIPv4Enabled = 0x80;
inline constexpr uint32_t kAdapterIPv6Enabled = 0x100;
inline constexpr uint32_t kIfOperStatusUp = 1;

// One network adapter of a family.
struct Adapter {
  uint32_t index = 0;  // the family's interface index
  uint32_t type = 0;   // IANA ifType
  std::string description;
  uint32_t flags = 0;
  uint32_t operStatus = 0;
  uint32_t metric = 0;  // the interface's metric for the family
  std::string name;     // the device name (Linux binds by name)
};

// One route of a family's routing table.
struct Route {
  uint32_t interfaceIndex = 0;
  uint8_t prefixLength = 0;
  uint32_t metric = 0;
};

// The interface that carries the family's default traffic: among the default
// routes (prefix length 0) through adapters that are up, have the family
// enabled, are not loopback and are not our tunnel, the one with the least
// route plus interface metric (the earlier route on a tie). None when there
// is no such route.
std::optional<Adapter> DefaultRouteInterface(std::span<const Adapter> adapters, Family f,
                                             std::span<const Route> routes);

// Binds sockets to the default-route interface of a family.
class Binder {
 public:
  virtual ~Binder() = default;
  virtual Error Bind(Family f, RawSocket s) = 0;
};
// The system's: per platform.
std::shared_ptr<Binder> SystemBinder(types::logger::Logf logf);

// The socket hook: nothing for loopback addresses (127.0.0.0/8, ::1); "tcp"
// and "udp" bind both families, "tcp4"/"udp4" IPv4, "tcp6"/"udp6" IPv6, other
// networks nothing. A binding error fails the dial.
ControlFn NewControl(std::shared_ptr<Binder> b);

// FromDialer with its parts given: the binder and the ALL_PROXY value.
DialFunc FromDialerWith(types::logger::Logf logf, Dialer d, std::shared_ptr<Binder> b,
                        std::optional<std::string> allProxy, WrapFn wrapDirect = {});

// A SOCKS5 user name and password (RFC 1929).
struct SOCKS5Auth {
  std::string user, password;
};

// SOCKS5 (RFC 1928; with auth, RFC 1929 user/password when the proxy asks
// for it): asks the proxy at proxyAddr, reached through forward, to connect
// to addr, by name (the proxy resolves it) or by IP literal. The end of ctx
// cuts the handshake short.
std::expected<std::unique_ptr<Conn>, Error> DialSOCKS5(const Context& ctx, const DialFunc& forward,
                                                       std::string_view proxyAddr, std::string_view network,
                                                       std::string_view addr,
                                                       const std::optional<SOCKS5Auth>& auth = std::nullopt);

// A connection to addr through proxy, when there is one (SOCKS5 for the
// socks5 schemes, an HTTP CONNECT tunnel otherwise), the proxy itself
// reached through dial; without a proxy, dial's own connection.
std::expected<std::unique_ptr<Conn>, Error> DialVia(const Context& ctx, const DialFunc& dial,
                                                    const std::optional<knhttpproxy::ProxyURL>& proxy,
                                                    std::string_view network, std::string_view addr);

namespace detail {
// Linux: the default routes of the tables in /proc/net/route and
// /proc/net/ipv6_route, with the device names resolved by indexOf (0:
// unknown device, route dropped). Routes that are not up or reject are left out.
std::vector<Route> parseProcRoutes(Family f, std::string_view table,
                                   const std::function<uint32_t(std::string_view dev)>& indexOf);
}  // namespace detail

}  // namespace wy::net::netns
