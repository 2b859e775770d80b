#include "net/knhttpproxy/knhttpproxy.h"

#include <array>
#include <cctype>

#include "base/base64.h"
#include "base/event.h"
#include "base/fmt.h"
#include "base/os.h"
#include "base/select.h"
#include "base/strings.h"
#include "base/task.h"
#include "base/timer.h"
#include "net/context_closer.h"
#include "net/http1/http1.h"
#include "net/ip.h"
#include "net/tlsdial/tlsdial.h"

namespace wy::net::knhttpproxy {
namespace {

constexpr auto kAutodetectQuiet = std::chrono::seconds(10);
constexpr auto kScriptDownloadQuiet = std::chrono::seconds(10);
constexpr auto kInvalidParameterQuiet = std::chrono::hours(1);
constexpr auto kLogInterval = std::chrono::minutes(10);
constexpr int kLogBurst = 2;
constexpr int kLogFormats = 10;
constexpr size_t kReadBuffer = 4096;
constexpr size_t kMaxConnectHead = 64 << 10;

// A system error code in its detailed form (%#v): 0x2f94.
struct errnoValue {
  uint32_t code;
  void Format(FmtState& s, char) const { s.Write(Sprintf("0x%x", code)); }
};

std::optional<std::string> getenvAny(std::string_view upper, std::string_view lower) {
  if (auto v = Getenv(upper); v && !v->empty()) return v;
  if (auto v = Getenv(lower); v && !v->empty()) return v;
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Whether bits of a and b agree up to prefix.
bool prefixMatch(const std::array<uint8_t, 16>& a, const std::array<uint8_t, 16>& b, int bits) {
  for (int i = 0; i < bits; ++i) {
    const int byte = i / 8, bit = 7 - i % 8;
    if (((a[byte] >> bit) & 1) != ((b[byte] >> bit) & 1)) return false;
  }
  return true;
}

bool isLoopbackHost(std::string_view host) {
  if (ToLower(host) == "localhost") return true;
  if (auto v4 = ParseIPv4(host)) return (*v4)[0] == 127;
  if (auto v6 = ParseIPv6(host)) {
    std::array<uint8_t, 16> one{};
    one[15] = 1;
    if (*v6 == one) return true;
    std::array<uint8_t, 16> mapped{};
    mapped[10] = mapped[11] = 0xff;
    return prefixMatch(*v6, mapped, 96) && (*v6)[12] == 127;
  }
  return false;
}

// Whether NO_PROXY keeps host (lower case, no brackets) and port off the proxy.
bool noProxyMatches(std::string_view noProxy, std::string_view host, std::string_view port) {
  const auto hostIP = ParseIP(host);
  size_t pos = 0;
  while (pos <= noProxy.size()) {
    size_t comma = noProxy.find(',', pos);
    if (comma == std::string_view::npos) comma = noProxy.size();
    const std::string entry = ToLower(trim(noProxy.substr(pos, comma - pos)));
    pos = comma + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    std::string_view e = entry;
    if (const size_t slash = e.find('/'); slash != std::string_view::npos) {  // a CIDR prefix
      auto net = ParseIP(e.substr(0, slash));
      const std::string_view bitsText = e.substr(slash + 1);
      if (!net || !hostIP || bitsText.empty() || bitsText.size() > 3) continue;
      int bits = 0;
      for (char c : bitsText) bits = c >= '0' && c <= '9' ? bits * 10 + (c - '0') : 1000;
      const bool v4 = ParseIPv4(e.substr(0, slash)).has_value();
      if (v4) bits += 96;
      if (bits > 128) continue;
      if (prefixMatch(*net, *hostIP, bits)) return true;
      continue;
    }
    std::string_view ehost = e, eport;
    if (ParseIP(e)) {
      ehost = e;  // an IPv6 literal without port
    } else if (e.starts_with('[')) {
      auto hp = SplitHostPort(e);
      if (!hp) continue;
      if (auto ip = ParseIP(hp->first);
          ip && hostIP && *ip == *hostIP && (hp->second.empty() || hp->second == port))
        return true;
      continue;
    } else if (const size_t colon = e.rfind(':'); colon != std::string_view::npos) {
      ehost = e.substr(0, colon);
      eport = e.substr(colon + 1);
    }
    if (!eport.empty() && eport != port) continue;
    if (auto ip = ParseIP(ehost)) {
      if (hostIP && *ip == *hostIP) return true;
      continue;
    }
    if (ehost.starts_with("*.")) ehost.remove_prefix(1);
    if (ehost.starts_with('.')) {  // subdomains only
      if (host.ends_with(ehost)) return true;
    } else if (host == ehost || (host.size() > ehost.size() && host.ends_with(ehost) &&
                                 host[host.size() - ehost.size() - 1] == '.')) {
      return true;
    }
  }
  return false;
}

// The answer to a CONNECT: bytes read past it come first.
class tunnelConn final : public ForwardingConn {
 public:
  tunnelConn(std::shared_ptr<Conn> c, std::string ahead)
      : ForwardingConn(std::move(c)), ahead_(std::move(ahead)) {}
  std::expected<size_t, Error> Read(std::span<char> p) override {
    if (ahead_.empty()) return c_->Read(p);
    const size_t n = std::min(p.size(), ahead_.size());
    std::copy_n(ahead_.data(), n, p.data());
    ahead_.erase(0, n);
    return n;
  }

 private:
  std::string ahead_;
};

}  // namespace

EnvConfig EnvFromProcess() {
  EnvConfig c;
  c.httpProxy = getenvAny("HTTP_PROXY", "http_proxy").value_or("");
  c.httpsProxy = getenvAny("HTTPS_PROXY", "https_proxy").value_or("");
  c.noProxy = getenvAny("NO_PROXY", "no_proxy").value_or("");
  c.cgi = Getenv("REQUEST_METHOD").has_value();
  return c;
}

std::expected<std::optional<ProxyURL>, Error> FromEnvConfig(const EnvConfig& cfg, std::string_view url) {
  auto u = http1::ParseURL(url);
  if (!u) return std::unexpected(u.error());
  std::string_view setting;
  if (u->scheme == "https") {
    setting = cfg.httpsProxy;
  } else {
    setting = cfg.httpProxy;
    // Under CGI, HTTP_PROXY may have come from a request's "Proxy:" header.
    if (!setting.empty() && cfg.cgi)
      return std::unexpected(Error::New("refusing to use HTTP_PROXY value in CGI environment"));
  }
  if (setting.empty()) return std::nullopt;
  const std::string host = ToLower(u->host);
  if (isLoopbackHost(host) || noProxyMatches(cfg.noProxy, host, u->port)) return std::nullopt;
  auto p = ParseProxyURL(setting);
  if (!p) return std::unexpected(p.error());
  return *p;
}

bool VersionAtLeast(std::string_view version, std::string_view min) {
  auto next = [](std::string_view& s) {
    unsigned long long n = 0;
    size_t i = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') n = n * 10 + unsigned(s[i++] - '0');
    const size_t dot = s.find('.', i);
    s = dot == std::string_view::npos ? std::string_view() : s.substr(dot + 1);
    return n;
  };
  while (!version.empty() || !min.empty()) {
    const auto a = next(version), b = next(min);
    if (a != b) return a > b;
  }
  return true;
}

types::logger::Logf ProxyLogf(types::logger::Logf logf) {
  return types::logger::RateLimitedFn(std::move(logf), kLogInterval, kLogBurst, kLogFormats);
}

// One query in its task; callers for the same URL share it.
struct Finder::flight {
  Event done;
  std::expected<std::optional<ProxyURL>, Error> result;  // written before done is set
};

Finder::Finder(Options o) : opts_(std::move(o)), clock_(opts_.clock ? *opts_.clock : SystemClock()) {}

TimePoint Finder::now() const { return clock_.Now(); }

std::expected<std::optional<ProxyURL>, Error> Finder::Proxy(const Request& req) {
  auto env = FromEnvConfig(opts_.env ? opts_.env() : EnvFromProcess(), req.url);
  if (env && *env) return env;
  if (opts_.query) {
    auto sys = SystemProxy(req);
    if (sys && *sys) return sys;
  }
  if (!env) return std::unexpected(env.error());
  return std::nullopt;
}

std::shared_ptr<Finder::flight> Finder::startQuery(const Request& req) {
  std::lock_guard l(mu_);
  if (auto it = inFlight_.find(req.url); it != inFlight_.end()) return it->second;
  auto f = std::make_shared<flight>();
  inFlight_[req.url] = f;
  // A task of its own: the system call cannot be interrupted, and a caller
  // stops waiting after kSystemProxyWait. A query still running is shared
  // rather than started again, so a hung system never piles up tasks.
  tasks_.Go("system proxy", [this, f, req] {
    const TimePoint start = now();
    auto raw = opts_.query(req.url);
    const auto took = std::chrono::round<std::chrono::milliseconds>(now() - start);
    std::expected<std::optional<ProxyURL>, Error> res = std::nullopt;
    if (Error err = req.ctx.Err()) {
      opts_.logf("knhttpproxy: winhttp: context canceled, ignoring GetProxyForURL(%q) after %v", req.url,
                 took);
      res = std::unexpected(err);
    } else if (!raw) {
      res = std::unexpected(raw.error());
    } else if (!raw->empty()) {
      std::string_view first = std::string_view(*raw).substr(0, raw->find(';'));
      auto p =
          ParseProxyURL(first.starts_with("https://") ? std::string(first) : "http://" + std::string(first));
      if (p) {
        res = *p;
      } else {
        res = std::unexpected(p.error());
      }
    }
    {
      std::lock_guard l(mu_);
      f->result = std::move(res);
      inFlight_.erase(req.url);
    }
    f->done.Set();
  });
  return f;
}

std::expected<std::optional<ProxyURL>, Error> Finder::SystemProxy(const Request& req) {
  if (!opts_.query) return std::nullopt;
  {
    // A quiet time after a failed query silences the system only: a proxy
    // that the environment names is used all the same.
    std::lock_guard l(mu_);
    if (now() < noProxyUntil_) return std::nullopt;
  }
  auto f = startQuery(req);
  Timer wait = NewTimer(kSystemProxyWait, clock_);
  const int got = Select(DoneCase(f->done), DoneCase(req.ctx), RecvCase(wait.C()));
  wait.Stop();
  std::lock_guard l(mu_);
  if (got == 1) return std::unexpected(req.ctx.Err());
  if (got == 2) {
    opts_.logf("knhttpproxy: winhttp: GetProxyForURL(%q): timeout; using cached proxy %v", req.url, cached_);
    return cached_;
  }
  if (f->result) {
    const auto& p = *f->result;
    if ((p ? p->String() : "") != (cached_ ? cached_->String() : ""))
      opts_.logf("knhttpproxy: winhttp: updating cached proxy setting from %v to %v", cached_, p);
    cached_ = p;
    return p;
  }
  const Error err = f->result.error();
  const auto* sys = As<SystemProxyError>(err);
  const uint32_t code = sys ? sys->code : 0;
  if (code == kErrorWinHTTPAutodetectionFailed) {
    noProxyUntil_ = now() + kAutodetectQuiet;
    return std::nullopt;
  }
  if (code == kErrorInvalidParameter) {
    noProxyUntil_ = now() + kInvalidParameterQuiet;
    opts_.logf("knhttpproxy: winhttp: GetProxyForURL(%q): ERROR_INVALID_PARAMETER [unexpected]", req.url);
    return std::nullopt;
  }
  if (sys) {
    opts_.logf("knhttpproxy: winhttp: GetProxyForURL(%q): %v/%#v", req.url, err, errnoValue{code});
  } else {
    opts_.logf("knhttpproxy: winhttp: GetProxyForURL(%q): %v/%#v", req.url, err, err);
  }
  if (code == kErrorWinHTTPUnableToDownloadScript) {
    noProxyUntil_ = now() + kScriptDownloadQuiet;
    return std::nullopt;
  }
  return std::unexpected(err);
}

std::expected<std::optional<ProxyURL>, Error> ProxyFromEnvironment(const Request& req) {
  static Finder* finder = [] {
    types::logger::Logf logf = ProxyLogf(types::logger::StdLogf());
    return new Finder({.query = SystemProxyQuery(logf), .env = nullptr, .clock = nullptr, .logf = logf});
  }();  // never freed: its query task may outlive static destruction
  return finder->Proxy(req);
}

std::expected<std::unique_ptr<Conn>, Error> DialConnect(const Context& ctx, const DialFunc& dial,
                                                        const ProxyURL& proxy, std::string_view addr,
                                                        const tlsdial::Config& tlsBase) {
  if (proxy.scheme != "http" && proxy.scheme != "https")
    return std::unexpected(Errorf("proxyconnect tcp: unsupported proxy scheme %q for CONNECT", proxy.scheme));
  if (addr.find_first_of("\r\n ") != std::string_view::npos)
    return std::unexpected(Errorf("invalid CONNECT target %q", addr));
  auto dialed = dial(ctx, "tcp", proxy.Addr());
  if (!dialed) return std::unexpected(Errorf("proxyconnect tcp: %w", dialed.error()));
  std::shared_ptr<Conn> raw(std::move(*dialed));
  // The end of ctx ends the handshakes with a proxy that never answers.
  ContextCloser watch(ctx, raw);
  auto fail = [&](Error err) -> std::expected<std::unique_ptr<Conn>, Error> {
    raw->Close();
    // Ended by the context (cancelled, or its deadline): the context says so.
    if (watch.Stop() || ctx.Err()) return std::unexpected(ctx.Err());
    // The socket's time limit is the context's deadline, which the system's
    // timer may notice a moment before the context does.
    if (Is(err, ErrTimeout) && ctx.Deadline()) return std::unexpected(ErrDeadlineExceeded);
    return std::unexpected(std::move(err));
  };
  if (auto d = ctx.Deadline()) {
    raw->SetReadDeadline(*d);
    raw->SetWriteDeadline(*d);
  }
  std::shared_ptr<Conn> c = raw;
  if (proxy.scheme == "https") {
    // The proxy is a TLS peer like any other: its certificate is checked for its name.
    auto t = tlsdial::Client(std::make_unique<ForwardingConn>(raw), tlsdial::ConfigFor(proxy.host, tlsBase));
    if (!t) return fail(Errorf("proxyconnect tcp: %w", t.error()));
    c = std::move(*t);
  }
  std::string head = Sprintf("CONNECT %s HTTP/1.1\r\nHost: %s\r\n", addr, addr);
  if (proxy.hasUserinfo)
    head += "Proxy-Authorization: Basic " + base64::Encode(proxy.user + ":" + proxy.password) + "\r\n";
  head += "\r\n";
  if (auto w = c->Write(head); !w) return fail(w.error());
  std::string in;
  std::array<char, kReadBuffer> buf;
  size_t end;
  while ((end = in.find("\r\n\r\n")) == std::string::npos) {
    if (in.size() > kMaxConnectHead) return fail(Error::New("proxy CONNECT answer head too long"));
    auto n = c->Read(buf);
    if (!n) return fail(Is(n.error(), ErrEOF) ? ErrUnexpectedEOF : n.error());
    in.append(buf.data(), *n);
  }
  auto resp = http1::ParseResponseHead(std::string_view(in).substr(0, end));
  if (!resp) return fail(resp.error());
  if (resp->statusCode != 200) return fail(Error::New(resp->status));
  if (watch.Stop()) return std::unexpected(ctx.Err());
  raw->SetReadDeadline({});
  raw->SetWriteDeadline({});
  in.erase(0, end + 4);
  return std::make_unique<tunnelConn>(std::move(c), std::move(in));
}

}  // namespace wy::net::knhttpproxy
