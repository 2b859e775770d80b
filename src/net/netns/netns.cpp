#include "net/netns/netns.h"

#include <cstdlib>
#include <limits>

#include "base/fmt.h"
#include "base/os.h"
#include "net/knhttpproxy/proxy_url.h"

namespace wy::net::netns {
namespace {

// Our own tunnel's adapter, which must never carry the upload path.
constexpr std::string_view kTunnelDescriptions[] = {"Wyrelink Tunnel", "Wintun Userspace Tunnel"};

bool isTunnel(const Adapter& a) {
  if (a.type != kIfTypePropVirtual) return false;
  for (std::string_view d : kTunnelDescriptions) {
    if (a.description.find(d) != std::string::npos) return true;
  }
  return false;
}

bool keep(const Adapter& a, Family f) {
  const uint32_t enabled = f == Family::kIPv4 ? kAdapterIPv4Enabled : kAdapterIPv6Enabled;
  return a.type != kIfTypeSoftwareLoopback && (a.flags & enabled) != 0 && a.operStatus == kIfOperStatusUp &&
         !isTunnel(a);
}

// Loopback traffic must stay on the loopback interface: binding it to a
// physical one makes it unroutable.
bool isLoopback(std::string_view address) {
  if (address.starts_with("127.")) return true;
  auto hp = SplitHostPort(address);
  return hp && hp->first == "::1";
}

}  // namespace

std::optional<Adapter> DefaultRouteInterface(std::span<const Adapter> adapters, Family f,
                                             std::span<const Route> routes) {
  const Adapter* best = nullptr;
  uint64_t bestCost = std::numeric_limits<uint64_t>::max();
  for (const Route& r : routes) {
    if (r.prefixLength != 0) continue;
    for (const Adapter& a : adapters) {
      if (a.index != r.interfaceIndex || !keep(a, f)) continue;
      const uint64_t cost = uint64_t{r.metric} + a.metric;
      if (cost < bestCost) {  // strictly less: the earlier route wins a tie
        best = &a;
        bestCost = cost;
      }
      break;
    }
  }
  if (!best) return std::nullopt;
  return *best;
}

ControlFn NewControl(std::shared_ptr<Binder> b) {
  return [b = std::move(b)](std::string_view network, std::string_view address, RawSocket s) -> Error {
    if (isLoopback(address)) return {};
    bool v4 = false, v6 = false;
    if (network == "tcp" || network == "udp") {
      v4 = v6 = true;
    } else if (network == "tcp4" || network == "udp4") {
      v4 = true;
    } else if (network == "tcp6" || network == "udp6") {
      v6 = true;
    }
    if (v4) {
      if (Error err = b->Bind(Family::kIPv4, s)) return err;
    }
    if (v6) {
      if (Error err = b->Bind(Family::kIPv6, s)) return err;
    }
    return {};
  };
}

DialFunc FromDialerWith(types::logger::Logf logf, Dialer d, std::shared_ptr<Binder> b,
                        std::optional<std::string> allProxy, WrapFn wrapDirect) {
  DialFunc direct = [d, control = NewControl(std::move(b))](const Context& ctx, std::string_view network,
                                                            std::string_view addr) {
    DialOptions o;
    o.network = network;
    o.timeout = d.Timeout;
    o.keepAlive = d.KeepAlive;
    o.control = control;
    return Dial(ctx, addr, o);
  };
  if (wrapDirect) direct = wrapDirect(std::move(direct));
  if (!allProxy || allProxy->empty()) return direct;
  auto u = knhttpproxy::ParseProxyURL(*allProxy);
  if (u && !u->scheme.starts_with("socks5")) u = std::unexpected(Errorf("not a SOCKS5 proxy"));
  if (!u) {
    logf("netns: ignoring ALL_PROXY %q: %v", *allProxy, u.error());
    return direct;
  }
  std::optional<SOCKS5Auth> auth;
  if (u->hasUserinfo) auth = SOCKS5Auth{u->user, u->password};
  return [direct, proxy = u->Addr(), auth, timeout = d.Timeout](const Context& ctx, std::string_view network,
                                                                std::string_view addr) {
    if (timeout.count() <= 0) return DialSOCKS5(ctx, direct, proxy, network, addr, auth);
    // The dial's time limit covers the proxy's handshake too.
    auto [limited, cancel] = WithTimeout(ctx, timeout);
    auto c = DialSOCKS5(limited, direct, proxy, network, addr, auth);
    cancel();
    return c;
  };
}

DialFunc FromDialer(types::logger::Logf logf, Dialer d, WrapFn wrapDirect) {
  std::optional<std::string> all = Getenv("ALL_PROXY");
  if (!all || all->empty()) all = Getenv("all_proxy");
  return FromDialerWith(logf, d, SystemBinder(logf), all, std::move(wrapDirect));
}

namespace detail {
namespace {

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

}  // namespace

std::vector<Route> parseProcRoutes(Family family, std::string_view table,
                                   const std::function<uint32_t(std::string_view dev)>& indexOf) {
  constexpr unsigned long kRouteUp = 0x1, kRouteReject = 0x200;
  std::vector<Route> out;
  auto hex = [](std::string_view s, unsigned long& v) {
    if (s.empty() || s.size() > 16) return false;
    std::string t(s);
    char* end = nullptr;
    v = std::strtoul(t.c_str(), &end, 16);
    return end && *end == '\0';
  };
  bool header = family == Family::kIPv4;  // /proc/net/route starts with a header line
  for (size_t pos = 0; pos < table.size();) {
    size_t eol = table.find('\n', pos);
    if (eol == std::string_view::npos) eol = table.size();
    const std::string_view line = table.substr(pos, eol - pos);
    pos = eol + 1;
    if (header) {
      header = false;
      continue;
    }
    const std::vector<std::string_view> f = fields(line);
    std::string_view dev, dest;
    unsigned long flags = 0, metric = 0, prefix = 0;
    if (family == Family::kIPv4) {
      // Iface Destination Gateway Flags RefCnt Use Metric Mask ...
      unsigned long mask = 0, dst = 0;
      if (f.size() < 8 || !hex(f[1], dst) || !hex(f[3], flags) || !hex(f[7], mask)) continue;
      metric = std::strtoul(std::string(f[6]).c_str(), nullptr, 10);
      dev = f[0];
      prefix = static_cast<unsigned long>(__builtin_popcountl(mask));
      if (dst != 0) continue;
    } else {
      // dest dest_len src src_len next_hop metric refcnt use flags device
      if (f.size() < 10 || !hex(f[1], prefix) || !hex(f[5], metric) || !hex(f[8], flags)) continue;
      dest = f[0];
      dev = f[9];
      if (dest.find_first_not_of('0') != std::string_view::npos) continue;
    }
    if ((flags & kRouteUp) == 0 || (flags & kRouteReject) != 0 || prefix != 0) continue;
    const uint32_t index = indexOf(dev);
    if (index == 0) continue;
    out.push_back({index, 0, static_cast<uint32_t>(metric)});
  }
  return out;
}

}  // namespace detail

}  // namespace wy::net::netns
