#pragma once

// The client of the daemon's local API: HTTP/1.1 over the daemon's loopback
// endpoint, used for status queries.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "ipn/ipnstate/ipnstate.h"
#include "net/conn.h"
#include "net/http1/http1.h"
#include "safesocket/safesocket.h"

namespace wy::client::wyrelink {

// The host name of local API addresses. No resolver ever sees it: the dialer
// accepts exactly this host (port 80) and connects to the daemon instead.
inline constexpr std::string_view kLocalAPIHost = "local-wyrelink.invalid";

// "Access denied: %v": the daemon refused the caller.
struct AccessDeniedError : Error::Impl {
  explicit AccessDeniedError(Error err) : Impl("Access denied: " + err.Message(), err) {}
};

struct Request {
  std::string method;
  std::string path;  // with the query, e.g. "/localapi/v0/status?peers=false"
  std::string body;
};

using Response = net::http1::Response;

class httpClient;

class LocalClient {
 public:
  using DialFn = std::function<std::expected<std::unique_ptr<net::Conn>, Error>(
      const Context& ctx, std::string_view network, std::string_view addr)>;

  DialFn Dial;                              // replaces the default dialer when set
  std::string Socket;                       // the daemon socket's path; empty: the default
  bool UseSocketOnly = false;               // never use the TCP port and token discovery
  uint16_t Port = safesocket::kDaemonPort;  // the daemon's loopback port

  LocalClient();
  ~LocalClient();

  // Performs one request on the local API.
  std::expected<Response, Error> DoLocalRequest(const Context& ctx, const Request& req);

  // A request whose answer must have status wantStatus; returns the body.
  std::expected<std::string, Error> send(const Context& ctx, std::string_view method, std::string_view path,
                                         int wantStatus, std::string_view body = {});
  // GET "/localapi/v0/status" + querySuffix.
  std::expected<std::shared_ptr<const ipn::ipnstate::Status>, Error> status(const Context& ctx,
                                                                            std::string_view querySuffix);

 private:
  httpClient& client();
  std::expected<std::unique_ptr<net::Conn>, Error> defaultDial(const Context& ctx, std::string_view network,
                                                               std::string_view addr);
  // With the readable errors: the dial failure, 403.
  std::expected<Response, Error> doLocalRequestNiceError(const Context& ctx, const Request& req);

  std::once_flag once_;
  std::unique_ptr<httpClient> client_;
};

// The status from the process-wide default client.
std::expected<std::shared_ptr<const ipn::ipnstate::Status>, Error> Status(const Context& ctx);

}  // namespace wy::client::wyrelink
