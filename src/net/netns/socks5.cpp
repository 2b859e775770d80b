// SOCKS5 client (RFC 1928), without authentication or with a user name and
// password (RFC 1929). Host names go to the proxy as names, so names only the
// proxy can resolve work.

#include <array>
#include <cctype>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/fmt.h"
#include "net/context_closer.h"
#include "net/ip.h"
#include "net/knhttpproxy/knhttpproxy.h"
#include "net/netns/netns.h"

namespace wy::net::netns {
namespace {

constexpr uint8_t kVersion = 5;
constexpr uint8_t kNoAuth = 0, kUserPass = 2, kNoAcceptable = 0xff;
constexpr uint8_t kUserPassVersion = 1;
constexpr uint8_t kCmdConnect = 1;
constexpr uint8_t kAtypIPv4 = 1, kAtypDomain = 3, kAtypIPv6 = 4;

// Indexed by the reply code, so the order is fixed: code 5 gives "connection refused". Codes from
// 9 on are reported as numbers.
constexpr const char* kReplies[] = {
    "succeeded",
    "general SOCKS server failure",
    "connection not allowed by ruleset",
    "network unreachable",
    "host unreachable",
    "connection refused",
    "TTL expired",
    "command not supported",
    "address type not supported",
};

// Within the handshake any end of stream comes too early, even one before the first byte of an
// answer.
Error readFull(Conn& c, std::span<char> p) {
  Error err = ReadFull(c, p);
  if (Is(err, ErrEOF)) return ErrUnexpectedEOF;
  return err;
}

// The handshake on c; the connection is ready for the caller's bytes after it.
Error handshake(Conn& c, std::string_view host, uint16_t port, const std::optional<SOCKS5Auth>& auth) {
  // Version, number of methods, then the methods. With credentials both methods are offered, so
  // the password is sent only if the proxy picks method 2.
  std::string req = {char(kVersion), 1, char(kNoAuth)};
  if (auth) req = {char(kVersion), 2, char(kNoAuth), char(kUserPass)};
  if (auto w = c.Write(req); !w) return w.error();
  std::array<char, 2> method{};
  if (Error err = readFull(c, method)) return err;
  if (uint8_t(method[0]) != kVersion) return Errorf("unexpected protocol version %d", uint8_t(method[0]));
  if (uint8_t(method[1]) == kNoAcceptable) return Error::New("no acceptable authentication methods");
  if (auth && uint8_t(method[1]) == kUserPass) {
    // Each length travels in one byte, hence 255. An empty password is allowed, an empty user is
    // not.
    if (auth->user.empty() || auth->user.size() > 255 || auth->password.size() > 255)
      return Error::New("invalid username/password");
    std::string up = {char(kUserPassVersion), char(auth->user.size())};
    up += auth->user;
    up += char(auth->password.size());
    up += auth->password;
    if (auto w = c.Write(up); !w) return w.error();
    std::array<char, 2> status{};
    if (Error err = readFull(c, status)) return err;
    // The proxy's verdict; the credentials themselves never go into an error.
    if (uint8_t(status[1]) != 0) return Error::New("username/password authentication failed");
  } else if (uint8_t(method[1]) != kNoAuth) {
    return Errorf("unsupported authentication method %d", uint8_t(method[1]));
  }

  req = {char(kVersion), char(kCmdConnect), 0};
  if (auto v4 = ParseIPv4(host)) {
    req += char(kAtypIPv4);
    req.append(reinterpret_cast<const char*>(v4->data()), v4->size());
  } else if (auto v6 = ParseIPv6(host)) {
    req += char(kAtypIPv6);
    req.append(reinterpret_cast<const char*>(v6->data()), v6->size());
  } else {
    // The length has one byte: 256 would be sent as 0 and the name's bytes misread as what
    // follows.
    if (host.empty() || host.size() > 255) return Errorf("FQDN too long");
    req += char(kAtypDomain);
    req += char(host.size());
    req += host;
  }
  // High byte first: 443 goes out as 0x01, 0xbb.
  req += char(port >> 8);
  req += char(port & 0xff);
  if (auto w = c.Write(req); !w) return w.error();

  std::array<char, 4> head{};
  if (Error err = readFull(c, head)) return err;
  if (uint8_t(head[0]) != kVersion) return Errorf("unexpected protocol version %d", uint8_t(head[0]));
  if (const uint8_t rep = uint8_t(head[1]); rep != 0) {
    if (rep < std::size(kReplies)) return Errorf("unknown error %s", kReplies[rep]);
    return Errorf("unknown code: %d", rep);
  }
  // The bound address must be read to its last byte, or the rest would reach the caller as the
  // first data. A name of length 4 leaves 4 + 2 = 6 bytes.
  size_t skip = 0;
  switch (uint8_t(head[3])) {
    case kAtypIPv4:
      skip = 4;
      break;
    case kAtypIPv6:
      skip = 16;
      break;
    case kAtypDomain: {
      std::array<char, 1> n{};
      if (Error err = readFull(c, n)) return err;
      skip = uint8_t(n[0]);
      break;
    }
    default:
      return Errorf("unknown address type %d", uint8_t(head[3]));
  }
  std::vector<char> bound(skip + 2);  // the proxy's bound address and port: unused
  return readFull(c, bound);
}

}  // namespace

std::expected<std::unique_ptr<Conn>, Error> DialSOCKS5(const Context& ctx, const DialFunc& forward,
                                                       std::string_view proxyAddr, std::string_view network,
                                                       std::string_view addr,
                                                       const std::optional<SOCKS5Auth>& auth) {
  // Wraps with %w, so that callers can still match the cause with Is().
  auto fail = [&](const Error& err) {
    return std::unexpected(Errorf("socks connect %s %s->%s: %w", network, proxyAddr, addr, err));
  };
  if (network != "tcp" && network != "tcp4" && network != "tcp6")
    return fail(Errorf("network not implemented"));
  auto hp = SplitHostPort(addr);
  if (!hp) return fail(hp.error());
  unsigned long port = 0;
  for (char ch : hp->second) {
    // Testing the range before each digit keeps port at 655359 or less, so long input cannot
    // overflow. "99999" passes the loop and is caught by the check after it.
    if (ch < '0' || ch > '9' || port > 65535) return fail(Errorf("invalid port %q", hp->second));
    port = port * 10 + unsigned(ch - '0');
  }
  if (hp->second.empty() || port > 65535) return fail(Errorf("invalid port %q", hp->second));
  // The proxy is reached over "tcp" even for "tcp4" or "tcp6".
  auto dialed = forward(ctx, "tcp", proxyAddr);
  if (!dialed) return fail(dialed.error());
  std::shared_ptr<Conn> c(std::move(*dialed));
  // The handshake ends with the context: at its deadline, or at once when it
  // is cancelled.
  ContextCloser watch(ctx, c);
  if (auto d = ctx.Deadline()) {
    c->SetReadDeadline(*d);
    c->SetWriteDeadline(*d);
  }
  Error err = handshake(*c, hp->first, static_cast<uint16_t>(port), auth);
  // Ended by the context (cancelled, or its deadline): the context says so.
  // The socket's time limit is the context's deadline, which the system's
  // timer may notice a moment before the context does.
  if (watch.Stop() || (err && ctx.Err())) return fail(ctx.Err());
  // Here the socket timed out before the context noticed its deadline; the caller gets the same
  // error either way.
  if (Is(err, ErrTimeout) && ctx.Deadline()) return fail(ErrDeadlineExceeded);
  if (err) {
    c->Close();
    return fail(err);
  }
  // The limits were for the handshake alone; left in place, they would cut off the caller's later
  // traffic.
  c->SetReadDeadline({});
  c->SetWriteDeadline({});
  // The caller is owed a unique_ptr, which a shared_ptr cannot be turned into, hence the wrapper.
  return std::make_unique<ForwardingConn>(std::move(c));
}

// Chooses the path by proxy: none dials addr directly, a scheme that begins with "socks5" (so
// "socks5h" too) uses SOCKS5, and the others use HTTP CONNECT. In the proxied cases dial is handed
// on to reach the proxy.
std::expected<std::unique_ptr<Conn>, Error> DialVia(const Context& ctx, const DialFunc& dial,
                                                    const std::optional<knhttpproxy::ProxyURL>& proxy,
                                                    std::string_view network, std::string_view addr) {
  if (!proxy) return dial(ctx, network, addr);
  if (proxy->scheme.starts_with("socks5")) {
    std::optional<SOCKS5Auth> auth;
    // Set even when the user is empty; that fails only if the proxy asks for a password.
    if (proxy->hasUserinfo) auth = SOCKS5Auth{proxy->user, proxy->password};
    return DialSOCKS5(ctx, dial, proxy->Addr(), network, addr, auth);
  }
  return knhttpproxy::DialConnect(ctx, dial, *proxy, addr);
}

}  // namespace wy::net::netns
