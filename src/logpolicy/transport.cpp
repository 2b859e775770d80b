#include "logpolicy/transport.h"

#include "base/fmt.h"
#include "envknob/envknob.h"
#include "net/dnsfallback/dnsfallback.h"
#include "net/knhttpproxy/knhttpproxy.h"
#include "net/netns/netns.h"
#include "version/version.h"

namespace wy::logpolicy {
namespace {

// HTTP/1.1 only, compression never asked for, so answers arrive as sent.
class logtailTransport final : public logtail::HTTPClient {
 public:
  logtailTransport(std::string host, TransportEnv env)
      : c_({.Dial = LogtailDialFunc(env),
            .TLS =
                [host, cfg = env.tls](std::unique_ptr<net::Conn> c, std::string_view urlHost) {
                  return net::tlsdial::Client(
                      std::move(c), net::tlsdial::ConfigFor(host.empty() ? std::string(urlHost) : host, cfg));
                },
            .MaxIdleConns = 2,
            .IdleConnTimeout = std::chrono::seconds(90),
            .MaxHeaderBytes = 64 << 10,
            .RetryStaleConn = false,
            // A 200 counts when its head arrives, whatever the body does.
            .SuccessAtHead = true}) {}

  std::expected<logtail::Response, Error> Post(const Context& ctx, const logtail::Request& r,
                                               size_t maxBody) override {
    auto resp = c_.Do(ctx, {"POST", r.url, r.headers, r.body}, maxBody, net::http1::Overflow::kCut);
    if (!resp) return std::unexpected(resp.error());
    return logtail::Response{resp->statusCode, std::move(resp->body)};
  }

 private:
  net::http1::Client c_;
};

// The one direct dialer of the upload path (uploads, relay queries, the
// bootstrap dial after a failed tunnel): bound sockets, every address of a
// host raced, through the ALL_PROXY SOCKS5 proxy when one is set.
net::netns::DialFunc racingDial(const types::logger::Logf& logf, net::netns::Dialer d) {
  static const auto direct = std::make_shared<net::dnscache::Resolver>();
  return net::netns::FromDialer(
      logf, d, [](net::netns::DialFunc bound) { return net::dnscache::Dialer(std::move(bound), direct); });
}

// One cache of bootstrap answers for the process, so that a relay's answer
// serves every later upload until it expires, and after that while lookups fail.
std::shared_ptr<net::dnscache::Resolver> bootstrapResolver() {
  static const auto r = [] {
    net::dnscache::ResolverConfig c;
    // Relay queries leave like uploads: bound to the default route, through
    // the proxy the environment or the system names for the relay's URL.
    const types::logger::Logf logf = types::logger::StdLogf();
    net::dnsfallback::Options o;
    o.dial = racingDial(logf, {.Timeout = {}, .KeepAlive = std::chrono::seconds(30)});
    o.proxy = [](const Context& ctx, std::string_view url) {
      return net::knhttpproxy::ProxyFromEnvironment({std::string(url), ctx});
    };
    c.LookupIPFallback = net::dnsfallback::LookupFunc(std::move(o));
    c.UseLastGood = true;
    return std::make_shared<net::dnscache::Resolver>(std::move(c));
  }();
  return r;
}

}  // namespace

namespace detail {

std::string proxyURLFor(std::string_view baseURL, std::string_view addr) {
  // The dial sees only the address; the scheme and path are the upload URL's.
  std::string scheme = "https", path = "/";
  if (auto u = net::http1::ParseURL(baseURL)) {
    scheme = u->scheme;
    path = u->target;
  }
  return Sprintf("%s://%s%s", scheme, addr, path);
}

}  // namespace detail

net::http1::DialFn UploadDial(types::logger::Logf logf, std::string_view baseURL) {
  net::netns::DialFunc bound = racingDial(logf, {kDialTimeout, kKeepAlive});
  return [bound, base = std::string(baseURL)](
             const Context& ctx, std::string_view network,
             std::string_view addr) -> std::expected<std::unique_ptr<net::Conn>, Error> {
    auto proxy = net::knhttpproxy::ProxyFromEnvironment({detail::proxyURLFor(base, addr), ctx});
    if (!proxy) return std::unexpected(proxy.error());
    if (!*proxy) return bound(ctx, network, addr);
    auto [limited, cancel] = WithTimeout(ctx, kDialTimeout);
    auto c = net::netns::DialVia(limited, bound, *proxy, network, addr);
    cancel();
    return c;
  };
}

TransportEnv DefaultTransportEnv(std::string_view baseURL) {
  return {
      .dial = UploadDial(types::logger::StdLogf(), baseURL),
      .isWindowsGUI = [] { return version::IsWindowsGUI(); },
      .daemon = {},
      .connectDaemon = [](const safesocket::ConnectionStrategy& s) { return safesocket::Connect(s); },
      .logf = types::logger::StdLogf(),
      .tls = {},
      // No relays configured: nothing to ask, and no second dial to the same addresses.
      .bootstrapResolver =
          net::dnsfallback::HasRelays(*net::dnsfallback::BootstrapMap()) ? bootstrapResolver() : nullptr,
  };
}

net::http1::DialFn LogtailDialFunc(TransportEnv env) {
  net::http1::DialFn bootstrap;
  if (env.bootstrapResolver) bootstrap = net::dnscache::Dialer(env.dial, env.bootstrapResolver);
  return [env = std::move(env), bootstrap = std::move(bootstrap)](
             const Context& ctx, std::string_view network,
             std::string_view addr) -> std::expected<std::unique_ptr<net::Conn>, Error> {
    const types::logger::Logf debug = types::logger::Discard();
    const auto start = std::chrono::steady_clock::now();
    auto c = env.dial(ctx, network, addr);
    const auto took = std::chrono::round<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (c) {
      debug("dialed %q in %v", addr, took);
      return c;
    }
    // Cut short (the uploader is ending): no other way is tried.
    if (Error err = ctx.Err()) return std::unexpected(err);
    if (env.isWindowsGUI() && network.starts_with("tcp")) {
      if (auto dc = env.connectDaemon(env.daemon)) {
        // Whatever holds the daemon's port gets as long as a dial to answer;
        // one that never does must not stall the uploads for good.
        TimePoint deadline = std::chrono::steady_clock::now() + kDialTimeout;
        if (auto d = ctx.Deadline()) deadline = std::min(deadline, *d);
        (*dc)->SetReadDeadline(deadline);
        (*dc)->SetWriteDeadline(deadline);
        // A refused tunnel's connection is closed as ConnectTunnel drops it.
        auto t = net::http1::ConnectTunnel(ctx, std::move(*dc), Sprintf("CONNECT %s HTTP/1.0\r\n\r\n", addr));
        if (t) {
          (*t)->SetReadDeadline({});
          (*t)->SetWriteDeadline({});
          debug("connected via wyrelink");
          return t;
        }
        env.logf("logtail: CONNECT response error from wyrelink: %v", t.error());
        if (Error err = ctx.Err()) return std::unexpected(err);
      }
    }
    env.logf("logtail: dial %q failed: %v (in %v), trying bootstrap...", addr, c.error(), took);
    if (!bootstrap) return std::unexpected(c.error());
    auto bc = bootstrap(ctx, network, addr);
    if (bc) env.logf("logtail: bootstrap dial succeeded");
    return bc;
  };
}

std::shared_ptr<logtail::HTTPClient> NewLogtailTransportWith(std::string host, TransportEnv env) {
  // Only HTTP/1.1 is spoken here, so forcing it changes nothing; the knob is still read and checked.
  (void)envknob::Bool("WY_DEBUG_FORCE_H1_LOGS");
  return std::make_shared<logtailTransport>(std::move(host), std::move(env));
}

std::shared_ptr<logtail::HTTPClient> NewLogtailTransport(std::string host) {
  return NewLogtailTransportWith(std::move(host), DefaultTransportEnv());
}

}  // namespace wy::logpolicy
