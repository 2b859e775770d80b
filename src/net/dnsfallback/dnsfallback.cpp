#include "net/dnsfallback/dnsfallback.h"

#include <algorithm>
#include <mutex>
#include <random>

#include "base/fmt.h"
#include "base/os.h"
#include "base/stdlog.h"
#include "envknob/envknob.h"
#include "ipn/netaddr.h"
#include "net/conn.h"
#include "net/dnsfallback/bootstrap_map.h"
#include "net/netns/netns.h"
#include "net/tlsdial/tlsdial.h"
#include "types/jsonx/jsonx.h"
#include "version/endpoints.h"

namespace wy::net::dnsfallback {
namespace {

constexpr size_t kMaxCandidates = 6;
constexpr auto kRelayTimeout = std::chrono::seconds(3);
constexpr auto kKeepAlive = std::chrono::seconds(30);

// Go's url.QueryEscape.
std::string queryEscape(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

void shuffleRandomly(std::vector<Candidate>& v) {
  static std::mutex mu;
  static std::mt19937 rng{std::random_device{}()};
  std::lock_guard lock(mu);
  std::shuffle(v.begin(), v.end(), rng);
}

// Every node's address per family, each family in the shuffled order, taken
// alternately.
std::vector<Candidate> candidates(const knotcfg::RLAYMap& m,
                                  const std::function<void(std::vector<Candidate>&)>& shuffle) {
  std::vector<Candidate> v4, v6;
  for (const auto& [id, region] : m.Regions) {
    for (const auto& n : region.Nodes) {
      const uint16_t port = n.RLAYPort > 0 && n.RLAYPort <= 65535 ? static_cast<uint16_t>(n.RLAYPort) : 0;
      if (auto ip = ipn::ParseIPUnmapped(n.IPv4); ip && ip->find(':') == std::string::npos)
        v4.push_back({n.HostName, *ip, port});
      if (auto ip = ipn::ParseIPUnmapped(n.IPv6); ip && ip->find(':') != std::string::npos)
        v6.push_back({n.HostName, *ip, port});
    }
  }
  shuffle(v4);
  shuffle(v6);
  std::vector<Candidate> out;
  size_t i4 = 0, i6 = 0;
  while (out.size() < kMaxCandidates && (i4 < v4.size() || i6 < v6.size())) {
    if (i4 < v4.size()) out.push_back(v4[i4++]);
    if (out.size() < kMaxCandidates && i6 < v6.size()) out.push_back(v6[i6++]);
  }
  return out;
}

Options withDefaults(Options o) {
  if (!o.map) o.map = BootstrapMap();
  if (o.port == 0) o.port = kRelayPort;
  if (!o.dial) {
    o.dial = [](const Context& ctx, std::string_view, std::string_view addr) {
      return DialContext(ctx, addr, Duration{}, kKeepAlive);
    };
  }
  if (!o.tls) {
    o.tls = [roots = o.extraRootsPEM](std::unique_ptr<Conn> c, std::string_view host) {
      return tlsdial::Client(std::move(c), {.ServerName = std::string(host), .ExtraRootsPEM = roots});
    };
  }
  if (!o.logf) o.logf = types::logger::StdLogf();
  if (!o.clock) o.clock = &SystemClock();
  if (!o.shuffle) o.shuffle = shuffleRandomly;
  return o;
}

// Reads a relay's answer: an object of host names to lists of address texts.
std::expected<std::map<std::string, Addrs>, Error> parseAnswer(std::string_view body) {
  types::jsonx::Reader r(body);
  std::map<std::string, Addrs> out;
  if (r.BeginObject()) {
    std::string_view k;
    while (r.NextKey(k)) {
      std::string host(k);
      Addrs& addrs = out[host];
      if (r.TryNull() || !r.BeginArray()) continue;
      while (r.NextElement()) {
        const std::string s = r.ReadString();
        if (!r.Ok()) break;
        auto ip = ipn::ParseIPUnmapped(s);
        if (!ip)
          return std::unexpected(Errorf("bootstrap DNS answer for %q: %q is not an IP address", host, s));
        addrs.push_back(std::move(*ip));
      }
    }
  }
  r.ExpectEnd();
  if (!r.Ok()) return std::unexpected(Errorf("bootstrap DNS answer: %v", r.Err()));
  return out;
}

Options withPort(Options o, uint16_t port) {
  o.port = port;
  return o;
}

}  // namespace

std::expected<knotcfg::RLAYMap, Error> ParseBootstrapMap(std::string_view json) {
  knotcfg::RLAYMap m;
  if (json.find_first_not_of(" \t\r\n") == std::string_view::npos) return m;
  if (Error err = types::jsonx::DecodeText(json, m)) return std::unexpected(err);
  return m;
}

std::shared_ptr<const knotcfg::RLAYMap> BootstrapMap() {
  static const std::shared_ptr<const knotcfg::RLAYMap> m = [] {
    // A site (or a test) may run relays of its own; a file that cannot be
    // used leaves the built-in map in place.
    if (const std::string path = envknob::String("WY_BOOTSTRAP_DNS_MAP"); !path.empty()) {
      auto text = ReadFile(path);
      auto v = text ? ParseBootstrapMap(*text) : std::unexpected(text.error());
      if (v) return std::make_shared<const knotcfg::RLAYMap>(std::move(*v));
      stdlog::Printf("bootstrap relay map %q: %v; using the built-in one", path, v.error());
    }
    auto v = ParseBootstrapMap(version::kBootstrapMapJSON);
    if (!v) stdlog::Fatalf("bootstrap relay map: %v", v.error());
    return std::make_shared<const knotcfg::RLAYMap>(std::move(*v));
  }();
  return m;
}

bool HasRelays(const knotcfg::RLAYMap& m) {
  for (const auto& [id, r] : m.Regions) {
    if (!r.Nodes.empty()) return true;
  }
  return false;
}

std::expected<std::map<std::string, Addrs>, Error> BootstrapDNSMap(const Context& ctx,
                                                                   std::string_view relayHost,
                                                                   std::string_view ip, std::string_view host,
                                                                   const Options& opts) {
  const Options o = withDefaults(opts);
  const std::string target = JoinHostPort(ip, std::to_string(o.port));
  const std::string url = "https://" + std::string(relayHost) + "/bootstrap-dns?q=" + queryEscape(host);
  std::optional<knhttpproxy::ProxyURL> proxy;
  if (o.proxy) {
    auto p = o.proxy(ctx, url);
    if (!p) return std::unexpected(p.error());
    proxy = std::move(*p);
  }
  http1::Client c({
      // Whatever the URL's host resolves to, the relay's own address is dialed.
      .Dial = [o, target, proxy](
                  const Context& dctx, std::string_view network,
                  std::string_view) { return netns::DialVia(dctx, o.dial, proxy, network, target); },
      .TLS = [tls = o.tls, name = std::string(relayHost)](
                 std::unique_ptr<Conn> conn, std::string_view) { return tls(std::move(conn), name); },
      .MaxIdleConns = 0,
  });
  auto resp = c.Do(ctx, {"GET", url, {}, ""}, kMaxAnswerBytes, http1::Overflow::kError);
  if (!resp) return std::unexpected(resp.error());
  if (resp->statusCode != 200) return std::unexpected(Error::New(resp->status));
  return parseAnswer(resp->body);
}

std::expected<Addrs, Error> LookupWith(const Context& ctx, std::string_view host, const Options& opts) {
  if (auto ip = ipn::ParseIPUnmapped(host)) return Addrs{*ip};
  const Options o = withDefaults(opts);
  const std::vector<Candidate> cands = candidates(*o.map, o.shuffle);
  if (cands.empty()) return std::unexpected(Errorf("no DNS fallback options for %q", host));
  for (const auto& c : cands) {
    if (Error err = ctx.Err()) return std::unexpected(err);
    o.logf("trying bootstrapDNS(%q, %q) for %q ...", c.host, c.ip, host);
    auto [rctx, cancel] = WithTimeout(ctx, kRelayTimeout, *o.clock);
    auto m = BootstrapDNSMap(rctx, c.host, c.ip, host, c.port ? withPort(o, c.port) : o);
    cancel();
    if (!m) {
      o.logf("bootstrapDNS(%q, %q) for %q error: %v", c.host, c.ip, host, m.error());
      continue;
    }
    if (auto it = m->find(std::string(host)); it != m->end() && !it->second.empty()) {
      o.logf("bootstrapDNS(%q, %q) for %q = %v", c.host, c.ip, host, it->second);
      return it->second;
    }
  }
  if (Error err = ctx.Err()) return std::unexpected(err);
  return std::unexpected(Errorf("no DNS fallback candidates remain for %q", host));
}

std::expected<Addrs, Error> Lookup(const Context& ctx, std::string_view host) {
  return LookupWith(ctx, host, {});
}

LookupFn LookupFunc(Options o) {
  return [o = std::move(o)](const Context& ctx, std::string_view host) { return LookupWith(ctx, host, o); };
}

}  // namespace wy::net::dnsfallback
