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
            .RetryStaleConn = false}) {}

  std::expected<logtail::Response, Error> Post(const Context& ctx, const logtail::Request& r,
                                               size_t maxBody) override {
    auto resp = c_.Do(ctx, {"POST", r.url, r.headers, r.body}, maxBody, net::http1::Overflow::kCut);
    if (!resp) return std::unexpected(resp.error());
    return logtail::Response{resp->statusCode, std::move(resp->body)};
  }

 private:
  net::http1::Client c_;
};

// One cache of bootstrap answers for the process, so that a relay's answer
// serves every later upload until it expires, and after that while lookups fail.
std::shared_ptr<net::dnscache::Resolver> bootstrapResolver() {
  static const auto r = [] {
    net::dnscache::ResolverConfig c;
    // Relay queries leave like uploads: bound to the default route, through
    // the proxy the environment or the system names for the relay's URL.
    const types::logger::Logf logf = types::logger::StdLogf();
    net::dnsfallback::Options o;
    o.dial = net::netns::FromDialer(logf, {.Timeout = {}, .KeepAlive = std::chrono::seconds(30)});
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

net::http1::DialFn UploadDial(types::logger::Logf logf) {
  net::netns::DialFunc bound = net::netns::FromDialer(logf, {kDialTimeout, kKeepAlive});
  return [bound](const Context& ctx, std::string_view network,
                 std::string_view addr) -> std::expected<std::unique_ptr<net::Conn>, Error> {
    // Uploads are https; the dial sees only the address, so the proxy is the one for https.
    auto proxy = net::knhttpproxy::ProxyFromEnvironment({Sprintf("https://%s/", addr), ctx});
    if (!proxy) return std::unexpected(proxy.error());
    if (!*proxy) return bound(ctx, network, addr);
    auto [limited, cancel] = WithTimeout(ctx, kDialTimeout);
    auto c = net::netns::DialVia(limited, bound, *proxy, network, addr);
    cancel();
    return c;
  };
}

TransportEnv DefaultTransportEnv() {
  return {
      .dial = UploadDial(types::logger::StdLogf()),
      .isWindowsGUI = [] { return version::IsWindowsGUI(); },
      .daemon = {},
      .connectDaemon = [](const safesocket::ConnectionStrategy& s) { return safesocket::Connect(s); },
      .logf = types::logger::StdLogf(),
      .tls = {},
      .bootstrapResolver = bootstrapResolver(),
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
    if (env.isWindowsGUI() && network.starts_with("tcp")) {
      if (auto dc = env.connectDaemon(env.daemon)) {
        // Whatever holds the daemon's port gets as long as a dial to answer;
        // one that never does must not stall the uploads for good.
        TimePoint deadline = std::chrono::steady_clock::now() + kDialTimeout;
        if (auto d = ctx.Deadline()) deadline = std::min(deadline, *d);
        (*dc)->SetReadDeadline(deadline);
        (*dc)->SetWriteDeadline(deadline);
        // A refused tunnel's connection is closed as ConnectTunnel drops it.
        auto t = net::http1::ConnectTunnel(std::move(*dc), Sprintf("CONNECT %s HTTP/1.0\r\n\r\n", addr));
        if (t) {
          (*t)->SetReadDeadline({});
          (*t)->SetWriteDeadline({});
          debug("connected via wyrelink");
          return t;
        }
        env.logf("logtail: CONNECT response error from wyrelink: %v", t.error());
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
