#pragma once

// The HTTP proxy for a request: the environment's settings first
// (HTTPS_PROXY / HTTP_PROXY / NO_PROXY, upper case before lower case), then,
// on Windows, the system's (WinHTTP proxy auto-discovery, cached; after some
// failures the system is left alone for a while, the environment never is).
// Linux has no system-wide proxy setting of its own: there only the
// environment counts.
//
//   auto p = knhttpproxy::ProxyFromEnvironment({"https://logs.example/c", ctx});
//   if (p && *p) conn = knhttpproxy::DialConnect(ctx, dial, **p, "logs.example:443");

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/task.h"
#include "net/conn.h"
#include "net/knhttpproxy/proxy_url.h"
#include "net/tlsdial/tlsdial.h"
#include "types/logger/logger.h"

namespace wy::net::knhttpproxy {

struct Request {
  std::string url;  // "https://host[:port]/path"
  Context ctx;
};

// The proxy for req: a proxy, none (nullopt), or an error (a proxy setting
// that does not parse, for example).
std::expected<std::optional<ProxyURL>, Error> ProxyFromEnvironment(const Request& req);

// The environment's proxy settings.
struct EnvConfig {
  std::string httpProxy, httpsProxy, noProxy;
  bool cgi = false;  // REQUEST_METHOD is set: HTTP_PROXY may come from a client's header
};
EnvConfig EnvFromProcess();
// The environment's proxy for url: none for loopback hosts and for hosts that
// NO_PROXY lists ("*", "example.com" with its subdomains, ".example.com"
// subdomains only, IP literals, CIDR prefixes, each with an optional port).
std::expected<std::optional<ProxyURL>, Error> FromEnvConfig(const EnvConfig& cfg, std::string_view url);

// A failed system proxy query, with the system's error code.
struct SystemProxyError : Error::Impl {
  SystemProxyError(std::string msg, uint32_t code_) : Impl(std::move(msg)), code(code_) {}
  uint32_t code;
};
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorWinHTTPUnableToDownloadScript = 12167;
inline constexpr uint32_t kErrorWinHTTPAutodetectionFailed = 12180;

// Asks the system for the proxy of url: the raw answer ("host:port;host2:port",
// "" for none) or a SystemProxyError.
using SystemQuery = std::function<std::expected<std::string, Error>(std::string_view url)>;
// The platform's: WinHTTP on Windows, none on Linux (empty function).
SystemQuery SystemProxyQuery(types::logger::Logf logf);

inline constexpr auto kSystemProxyWait = std::chrono::seconds(5);

// The proxy finder with its parts given; ProxyFromEnvironment uses one for the
// process.
class Finder {
 public:
  struct Options {
    SystemQuery query;  // empty: the environment only
    std::function<EnvConfig()> env;
    Clock* clock = nullptr;  // nullptr: SystemClock()
    types::logger::Logf logf;
  };
  explicit Finder(Options o);

  std::expected<std::optional<ProxyURL>, Error> Proxy(const Request& req);
  // The system's proxy alone, with the cache, the wait and the quiet times.
  std::expected<std::optional<ProxyURL>, Error> SystemProxy(const Request& req);

 private:
  struct flight;
  std::shared_ptr<flight> startQuery(const Request& req);
  TimePoint now() const;

  const Options opts_;
  Clock& clock_;
  std::mutex mu_;
  TimePoint noProxyUntil_{};                                 // guarded by mu_
  std::optional<ProxyURL> cached_;                           // guarded by mu_
  std::map<std::string, std::shared_ptr<flight>> inFlight_;  // guarded by mu_
  TaskGroup tasks_;  // last: waits for running queries before the rest goes
};

// The log function of the proxy finder: at most 2 lines of a format at once,
// then one per 10 minutes, 10 formats tracked.
types::logger::Logf ProxyLogf(types::logger::Logf logf);

// Whether version ("10.0.19045.1234") is at or above min ("6.3"), comparing
// the dotted numbers one by one.
bool VersionAtLeast(std::string_view version, std::string_view min);

using DialFunc = std::function<std::expected<std::unique_ptr<Conn>, Error>(
    const Context& ctx, std::string_view network, std::string_view addr)>;
// A connection to addr ("host:port") through an HTTP proxy: dials the proxy
// with dial and asks it for a tunnel with CONNECT (with Basic credentials
// when the proxy URL has a user). An https:// proxy is spoken to over TLS,
// its certificate checked for its host name like any server's (tlsBase adds
// roots). The end of ctx cuts every step short.
std::expected<std::unique_ptr<Conn>, Error> DialConnect(const Context& ctx, const DialFunc& dial,
                                                        const ProxyURL& proxy, std::string_view addr,
                                                        const tlsdial::Config& tlsBase = {});

}  // namespace wy::net::knhttpproxy
