#pragma once

// The HTTP transport of log uploads: HTTP/1.1 over TLS, with a dial function
// that falls back to a tunnel through the daemon when the direct way fails
// (a firewall that lets only the daemon out, for example).
//
//   auto httpc = logpolicy::NewLogtailTransport("logs.example");
//   cfg.HTTPC = httpc;

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "logtail/logtail.h"
#include "net/conn.h"
#include "net/dnscache/dnscache.h"
#include "net/http1/http1.h"
#include "net/tlsdial/tlsdial.h"
#include "safesocket/safesocket.h"
#include "types/logger/logger.h"

namespace wy::logpolicy {

// The transport for uploads to host: at most 2 idle connections, answers
// never decompressed, TLS checked for host.
std::shared_ptr<logtail::HTTPClient> NewLogtailTransport(std::string host);

inline constexpr auto kDialTimeout = std::chrono::seconds(30);
inline constexpr auto kKeepAlive = std::chrono::seconds(30);

// What the transport and its dial function depend on; tests replace parts.
struct TransportEnv {
  // The direct way out (network, "host:port"). Default: a TCP dial with
  // kDialTimeout and kKeepAlive.
  net::http1::DialFn dial;
  // Whether this process is the GUI program. Default: version::IsWindowsGUI.
  std::function<bool()> isWindowsGUI;
  // The daemon's loopback endpoint and how to reach it. Default: safesocket::Connect.
  safesocket::ConnectionStrategy daemon;
  std::function<std::expected<std::unique_ptr<net::Conn>, Error>(const safesocket::ConnectionStrategy&)>
      connectDaemon;
  // Where failures are logged. Default: the standard logger.
  types::logger::Logf logf;
  // TLS settings; the server name is filled in from the host.
  net::tlsdial::Config tls;
  // The resolver of the last way out, the bootstrap dial: ordinary lookups,
  // then the bootstrap relays, then the last good answer. Default: one for
  // the process. None: no bootstrap dial.
  std::shared_ptr<net::dnscache::Resolver> bootstrapResolver;
};
// For uploads under baseURL ("https://logs.example/base"; empty: https).
TransportEnv DefaultTransportEnv(std::string_view baseURL = "");

// The default direct way out: through the proxy that the environment (or, on
// Windows, the system) names for the upload URL (baseURL's scheme with the
// dialed host and port), else straight; either way on sockets bound to the
// default-route interface, with kDialTimeout (covering a proxy's handshake)
// and kKeepAlive.
net::http1::DialFn UploadDial(types::logger::Logf logf, std::string_view baseURL = "");
namespace detail {
// The URL the proxy is chosen for when addr is dialed for uploads under baseURL.
std::string proxyURLFor(std::string_view baseURL, std::string_view addr);
}  // namespace detail

std::shared_ptr<logtail::HTTPClient> NewLogtailTransportWith(std::string host, TransportEnv env);

// The dial function of the upload transport.
net::http1::DialFn LogtailDialFunc(TransportEnv env);

}  // namespace wy::logpolicy
