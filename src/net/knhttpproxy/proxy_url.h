#pragma once

// Proxy addresses as the environment and the system give them:
// "scheme://[user[:password]@]host[:port]", or just "host[:port]" (http).

#include <expected>
#include <string>
#include <string_view>

#include "base/error.h"

namespace wy::net::knhttpproxy {

struct ProxyURL {
  std::string scheme;  // "http", "https", "socks5" or "socks5h"
  std::string user;
  std::string password;
  bool hasUserinfo = false;
  std::string host;  // without brackets
  std::string port;  // as given; may be empty

  // "host:port" to dial, the scheme's port when none was given (80, 443, 1080).
  std::string Addr() const;
  // The URL for logs and comparison; a password shows as "xxxxx".
  std::string String() const;
};

// Parses a proxy setting. A value without a scheme, or with one that is not a
// proxy scheme, is read as "http://" followed by it; what still does not parse
// gives "invalid proxy address %q: <why>".
std::expected<ProxyURL, Error> ParseProxyURL(std::string_view raw);

}  // namespace wy::net::knhttpproxy
