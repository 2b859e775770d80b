#include "client/wyrelink/local_client.h"

#include <variant>
#include <vector>

#include "base/fmt.h"
#include "base/strings.h"
#include "safesocket/safesocket.h"
#include "types/jsonx/value.h"
#include "version/version.h"

namespace wy::client::wyrelink {
namespace {

constexpr std::string_view kStatusPath = "/localapi/v0/status";
constexpr size_t kMaxHeaderBytes = 1 << 20;
// The largest response body taken: the status of a network of 10,000 peers
// is several MiB; anything past this is not a daemon answer worth holding.
constexpr size_t kMaxBodyBytes = 32 << 20;
constexpr size_t kMaxIdleConns = 2;

std::string_view trimSpace(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// The "Error" member of a JSON error body, if there is a non-empty one.
std::string errorMember(std::string_view body) {
  types::jsonx::Value j;
  if (types::jsonx::DecodeText(body, j)) return "";
  const types::jsonx::Value* e = j.Find("Error");
  return e && e->IsString() ? e->AsString() : "";
}

}  // namespace

// One per LocalClient: the dialer and a small pool of idle connections.
class httpClient {
 public:
  explicit httpClient(LocalClient::DialFn dial)
      : c_({.Dial = std::move(dial),
            .TLS = nullptr,
            .MaxIdleConns = kMaxIdleConns,
            .IdleConnTimeout = std::chrono::seconds(90),
            .MaxHeaderBytes = kMaxHeaderBytes,
            // A pooled connection the daemon closed meanwhile fails before any
            // answer: then the request goes once more on a new connection.
            .RetryStaleConn = true}) {}

  std::expected<Response, Error> roundTrip(const Context& ctx, const Request& req) {
    return c_.Do(ctx,
                 {req.method,
                  Sprintf("http://%s%s", kLocalAPIHost, req.path),
                  {{"User-Agent", std::string(version::kGUIName)}},
                  req.body},
                 kMaxBodyBytes, net::http1::Overflow::kError);
  }

 private:
  net::http1::Client c_;
};

LocalClient::LocalClient() = default;
LocalClient::~LocalClient() = default;

httpClient& LocalClient::client() {
  std::call_once(once_, [this] {
    DialFn dial = Dial ? Dial : [this](const Context& ctx, std::string_view network, std::string_view addr) {
      return defaultDial(ctx, network, addr);
    };
    client_ = std::make_unique<httpClient>(std::move(dial));
  });
  return *client_;
}

std::expected<std::unique_ptr<net::Conn>, Error> LocalClient::defaultDial(const Context&, std::string_view,
                                                                          std::string_view addr) {
  if (addr != Sprintf("%s:80", kLocalAPIHost))
    return std::unexpected(Errorf("unexpected URL address %q", addr));
  if (!UseSocketOnly) {
    if (auto pt = safesocket::LocalTCPPortAndToken(); pt) return net::DialTCP("localhost", pt->port);
  }
  // The context does not cut the daemon's start-up patience short.
  return safesocket::Connect({.path = Socket, .port = Port, .fallback = false});
}

std::expected<Response, Error> LocalClient::DoLocalRequest(const Context& ctx, const Request& req) {
  httpClient& c = client();
  // No token discovery exists here, so requests carry no credentials.
  return c.roundTrip(ctx, req);
}

std::expected<Response, Error> LocalClient::doLocalRequestNiceError(const Context& ctx, const Request& req) {
  auto resp = DoLocalRequest(ctx, req);
  if (!resp) {
    if (const auto* op = As<net::OpError>(resp.error()); op && op->op == "dial") {
      std::string_view path = req.path;
      path = path.substr(0, path.find('?'));
      Error netErr(std::make_shared<net::OpError>(*op));
      return std::unexpected(Errorf("Failed to connect to local Wyrelink daemon for %s; %s Error: %w", path,
                                    "not running?", netErr));
    }
    return resp;
  }
  // A daemon of another version is noticed by the message stream; no hook here.
  if (resp->statusCode == 403) {
    std::string msg = errorMember(resp->body);
    if (msg.empty()) msg = std::string(trimSpace(resp->body));
    return std::unexpected(Error(std::make_shared<AccessDeniedError>(Error::New(msg))));
  }
  return resp;
}

std::expected<std::string, Error> LocalClient::send(const Context& ctx, std::string_view method,
                                                    std::string_view path, int wantStatus,
                                                    std::string_view body) {
  if (Error err = ctx.Err()) return std::unexpected(err);
  auto resp =
      doLocalRequestNiceError(ctx, Request{std::string(method), std::string(path), std::string(body)});
  if (!resp) return std::unexpected(resp.error());
  if (resp->statusCode != wantStatus) {
    if (std::string msg = errorMember(resp->body); !msg.empty()) return std::unexpected(Error::New(msg));
    return std::unexpected(Errorf("%v: %s", resp->status, trimSpace(resp->body)));
  }
  return std::move(resp->body);
}

std::expected<std::shared_ptr<const ipn::ipnstate::Status>, Error> LocalClient::status(
    const Context& ctx, std::string_view querySuffix) {
  auto body = send(ctx, "GET", std::string(kStatusPath) + std::string(querySuffix), 200);
  if (!body) return std::unexpected(body.error());
  return ipn::ipnstate::DecodeStatus(*body);
}

std::expected<std::shared_ptr<const ipn::ipnstate::Status>, Error> Status(const Context& ctx) {
  static LocalClient defaultClient;
  return defaultClient.status(ctx, "");
}

}  // namespace wy::client::wyrelink
