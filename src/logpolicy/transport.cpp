#include "logpolicy/transport.h"

#include <algorithm>
#include <array>

#include "base/fmt.h"
#include "envknob/envknob.h"
#include "version/version.h"

namespace wy::logpolicy {
namespace {

constexpr size_t kTunnelReadBuffer = 4096;
constexpr size_t kMaxTunnelHead = 64 << 10;

// Bytes read past the tunnel's answer come first, then the connection's own.
class prefixedConn final : public net::ForwardingConn {
 public:
  prefixedConn(std::shared_ptr<net::Conn> c, std::string prefix)
      : ForwardingConn(std::move(c)), prefix_(std::move(prefix)) {}
  std::expected<size_t, Error> Read(std::span<char> p) override {
    if (prefix_.empty()) return c_->Read(p);
    const size_t n = std::min(p.size(), prefix_.size());
    std::copy_n(prefix_.data(), n, p.data());
    prefix_.erase(0, n);
    return n;
  }

 private:
  std::string prefix_;
};

// Asks the daemon on c to tunnel to addr and reads its one answer.
std::expected<std::unique_ptr<net::Conn>, Error> connectTunnel(std::unique_ptr<net::Conn> c,
                                                               std::string_view addr) {
  if (auto w = c->Write(Sprintf("CONNECT %s HTTP/1.0\r\n\r\n", addr)); !w) return std::unexpected(w.error());
  std::string in;
  std::array<char, kTunnelReadBuffer> buf;
  size_t end;
  while ((end = in.find("\r\n\r\n")) == std::string::npos) {
    if (in.size() > kMaxTunnelHead)
      return std::unexpected(Error::New("malformed HTTP response: head too long"));
    auto n = c->Read(buf);
    if (!n) return std::unexpected(Is(n.error(), ErrEOF) && !in.empty() ? ErrUnexpectedEOF : n.error());
    in.append(buf.data(), *n);
  }
  auto resp = net::http1::ParseResponseHead(std::string_view(in).substr(0, end));
  if (!resp) return std::unexpected(resp.error());
  if (resp->statusCode != 200) return std::unexpected(Error::New(resp->status));
  in.erase(0, end + 4);
  if (in.empty()) return c;
  return std::make_unique<prefixedConn>(std::shared_ptr<net::Conn>(std::move(c)), std::move(in));
}

// HTTP/1.1 only, compression never asked for, so answers arrive as sent.
class logtailTransport final : public logtail::HTTPClient {
 public:
  logtailTransport(std::string host, TransportEnv env)
      : c_({.Dial = LogtailDialFunc(env),
            .TLS =
                [host, cfg = env.tls](std::unique_ptr<net::Conn> c, std::string_view urlHost) {
                  net::tlsdial::Config tc = cfg;
                  tc.ServerName = host.empty() ? std::string(urlHost) : host;
                  return net::tlsdial::Client(std::move(c), tc);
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

}  // namespace

TransportEnv DefaultTransportEnv() {
  return {
      .dial = [](const Context& ctx, std::string_view,
                 std::string_view addr) { return net::DialContext(ctx, addr, kDialTimeout, kKeepAlive); },
      .isWindowsGUI = [] { return version::IsWindowsGUI(); },
      .daemon = {},
      .connectDaemon = [](const safesocket::ConnectionStrategy& s) { return safesocket::Connect(s); },
      .logf = types::logger::StdLogf(),
      .tls = {},
  };
}

net::http1::DialFn LogtailDialFunc(TransportEnv env) {
  return [env = std::move(env)](const Context& ctx, std::string_view network,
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
        // A refused tunnel's connection is closed as connectTunnel drops it.
        auto t = connectTunnel(std::move(*dc), addr);
        if (t) {
          debug("connected via wyrelink");
          return t;
        }
        env.logf("logtail: CONNECT response error from wyrelink: %v", t.error());
      }
    }
    env.logf("logtail: dial %q failed: %v (in %v), trying bootstrap...", addr, c.error(), took);
    return std::unexpected(c.error());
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
