#pragma once

// A small HTTP/1.1 client over the program's own dialer: one request at a
// time per connection, a few idle connections kept for reuse, TLS through a
// wrapping function for https. It sends only the headers it is given (plus
// Host and Content-Length), never asks for compressed answers, and follows
// no redirects.
//
//   http1::Client c({.Dial = dial, .TLS = wrapTLS});
//   auto resp = c.Do(ctx, {"POST", "https://logs.example/c/x", {}, body}, 1 << 20);

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "net/conn.h"

namespace wy::net::http1 {

// Opens a byte stream to addr ("host:port") on network ("tcp").
using DialFn = std::function<std::expected<std::unique_ptr<Conn>, Error>(
    const Context& ctx, std::string_view network, std::string_view addr)>;
// Runs the TLS client handshake over c for host (no port).
using TLSFn = std::function<std::expected<std::unique_ptr<Conn>, Error>(std::unique_ptr<Conn> c,
                                                                        std::string_view host)>;

struct URL {
  std::string scheme;  // "http" or "https"
  std::string host;    // without brackets
  std::string port;    // the default of the scheme when the URL had none
  std::string target;  // path and query, at least "/"
  // "host:port" as dialed (IPv6 in brackets).
  std::string Addr() const { return JoinHostPort(host, port); }
};
std::expected<URL, Error> ParseURL(std::string_view url);

struct Request {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct Response {
  int statusCode = 0;
  std::string status;                         // "200 OK"
  std::map<std::string, std::string> header;  // names in lower case
  std::string body;
};

// The status line and header lines of a response (without the blank line
// that ends them); the body stays empty.
std::expected<Response, Error> ParseResponseHead(std::string_view head);

// Asks the proxy (or daemon) on c for a tunnel: writes request (a
// "CONNECT host:port ..." head) and reads one answer through a 4096-byte buffer. A
// status other than 200 is an error with the status line's text, and c is
// closed. Bytes that came after the answer are read first from the result.
// The end of ctx cuts the exchange short (c is closed; the error is ctx's).
std::expected<std::unique_ptr<Conn>, Error> ConnectTunnel(const Context& ctx, std::unique_ptr<Conn> c,
                                                          std::string_view request);

// What happens to a body longer than the limit the caller gives.
enum class Overflow {
  kCut,    // keep the first bytes; the connection is not reused
  kError,  // fail with "response body larger than %d bytes"
};

struct Options {
  DialFn Dial;  // required
  TLSFn TLS;    // required for https
  size_t MaxIdleConns = 2;
  std::chrono::seconds IdleConnTimeout{90};  // an idle connection older than this is closed, not reused
  size_t MaxHeaderBytes = 64 << 10;
  // Send the request once more on a new connection when a reused one ends
  // before any answer (the server closed it while idle). Only for requests
  // that may safely be repeated.
  bool RetryStaleConn = false;
  // A 2xx answer whose body has no length (it would run to the end of the
  // stream) is complete when its head arrives: its body is not waited for
  // and the connection is closed.
  bool SuccessAtHead = false;
};

class Client {
 public:
  explicit Client(Options o);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // One exchange. The end of ctx closes the connection, so nothing blocks
  // past it; the error is then ctx's.
  std::expected<Response, Error> Do(const Context& ctx, const Request& req, size_t maxBody,
                                    Overflow overflow = Overflow::kCut);

  // Idle connections held now.
  size_t IdleConns() const;
  // Closes the idle connections.
  void CloseIdleConnections();

 private:
  struct idleConn {
    std::string key;
    std::shared_ptr<Conn> c;
    std::chrono::steady_clock::time_point since;
  };
  std::shared_ptr<Conn> takeIdle(const std::string& key);
  void putIdle(const std::string& key, std::shared_ptr<Conn> c);
  std::expected<std::shared_ptr<Conn>, Error> dial(const Context& ctx, const URL& u);

  const Options opts_;
  mutable std::mutex mu_;
  std::vector<idleConn> idle_;  // oldest first
};

}  // namespace wy::net::http1
