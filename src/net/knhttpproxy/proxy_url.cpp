#include "net/knhttpproxy/proxy_url.h"

#include <cctype>

#include "base/fmt.h"
#include "base/strings.h"
#include "net/conn.h"

namespace wy::net::knhttpproxy {
namespace {

bool isProxyScheme(std::string_view s) {
  return s == "http" || s == "https" || s == "socks5" || s == "socks5h";
}

int unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::expected<std::string, Error> unescape(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return std::unexpected(Errorf("invalid URL escape %q", s.substr(i)));
    const int hi = unhex(s[i + 1]), lo = unhex(s[i + 2]);
    if (hi < 0 || lo < 0) return std::unexpected(Errorf("invalid URL escape %q", s.substr(i, 3)));
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

bool validHostChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == ':' ||
         c == '%';
}

std::expected<ProxyURL, Error> parse(std::string_view raw) {
  ProxyURL u;
  const size_t sep = raw.find("://");
  u.scheme = ToLower(raw.substr(0, sep));
  if (!isProxyScheme(u.scheme)) return std::unexpected(Errorf("unsupported proxy scheme %q", u.scheme));
  std::string_view auth = raw.substr(sep + 3);
  auth = auth.substr(0, auth.find_first_of("/?#"));
  if (const size_t at = auth.rfind('@'); at != std::string_view::npos) {
    std::string_view info = auth.substr(0, at);
    auth = auth.substr(at + 1);
    u.hasUserinfo = true;
    const size_t colon = info.find(':');
    auto user = unescape(info.substr(0, colon));
    if (!user) return std::unexpected(user.error());
    u.user = std::move(*user);
    if (colon != std::string_view::npos) {
      auto pw = unescape(info.substr(colon + 1));
      if (!pw) return std::unexpected(pw.error());
      u.password = std::move(*pw);
    }
  }
  std::string_view host = auth, port;
  if (auth.starts_with('[')) {
    const size_t close = auth.find(']');
    if (close == std::string_view::npos) return std::unexpected(Error::New("missing ']' in host"));
    host = auth.substr(1, close - 1);
    std::string_view rest = auth.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':'))
      return std::unexpected(Errorf("invalid port %q after host", rest));
    if (!rest.empty()) port = rest.substr(1);
  } else if (const size_t colon = auth.rfind(':'); colon != std::string_view::npos) {
    host = auth.substr(0, colon);
    port = auth.substr(colon + 1);
    if (host.find(':') != std::string_view::npos)
      return std::unexpected(Error::New("too many colons in host"));
  }
  if (host.empty()) return std::unexpected(Error::New("missing host"));
  for (char c : host) {
    if (!validHostChar(c))
      return std::unexpected(Errorf("invalid character %q in host name", std::string(1, c)));
  }
  if (!port.empty()) {
    unsigned long n = 0;
    for (char c : port) {
      if (c < '0' || c > '9' || n > 65535) return std::unexpected(Errorf("invalid port %q", port));
      n = n * 10 + static_cast<unsigned long>(c - '0');
    }
    if (n == 0 || n > 65535) return std::unexpected(Errorf("invalid port %q", port));
  }
  u.host = std::string(host);
  u.port = std::string(port);
  return u;
}

}  // namespace

std::string ProxyURL::Addr() const {
  std::string p = port;
  if (p.empty()) p = scheme == "https" ? "443" : scheme.starts_with("socks5") ? "1080" : "80";
  return JoinHostPort(host, p);
}

std::string ProxyURL::String() const {
  std::string out = scheme + "://";
  if (hasUserinfo) {
    out += user;
    if (!password.empty()) out += ":xxxxx";
    out += '@';
  }
  out += host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (!port.empty()) out += ":" + port;
  return out;
}

std::expected<ProxyURL, Error> ParseProxyURL(std::string_view raw) {
  std::string text(raw);
  const size_t sep = text.find("://");
  if (sep == std::string::npos) text = "http://" + text;
  auto u = parse(text);
  if (!u) return std::unexpected(Errorf("invalid proxy address %q: %v", raw, u.error()));
  return u;
}

}  // namespace wy::net::knhttpproxy
