#include "client/wyrelink/local_client.h"

#include <nlohmann/json.hpp>
#include <variant>
#include <vector>

#include "base/chan.h"
#include "base/executor.h"
#include "base/fmt.h"
#include "base/select.h"
#include "base/strings.h"
#include "safesocket/safesocket.h"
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
  auto j = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (j.is_object()) {
    if (auto it = j.find("Error"); it != j.end() && it->is_string()) return it->get<std::string>();
  }
  return "";
}

// Reads an HTTP/1.1 response from a connection, keeping what it read ahead.
class responseReader {
 public:
  explicit responseReader(net::Conn& c) : c_(c) {}

  // The response; reusable tells whether the connection may carry another request.
  std::expected<Response, Error> read(bool& reusable, bool& gotAny) {
    Response resp;
    size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
      if (buf_.size() > kMaxHeaderBytes)
        return std::unexpected(Error::New("net/http: response headers too long"));
      if (Error err = fill()) return std::unexpected(err);
      gotAny = true;
    }
    std::string_view head(buf_.data(), end);
    size_t eol = head.find("\r\n");
    std::string_view statusLine = head.substr(0, eol);
    // "HTTP/1.1 200 OK"
    if (!statusLine.starts_with("HTTP/1.") || statusLine.size() < 12 || statusLine[8] != ' ') {
      return std::unexpected(Errorf("malformed HTTP response %q", statusLine));
    }
    resp.status = std::string(trimSpace(statusLine.substr(9)));
    resp.statusCode = 0;
    for (char ch : statusLine.substr(9, 3)) {
      if (ch < '0' || ch > '9')
        return std::unexpected(Errorf("malformed HTTP status code %q", statusLine.substr(9)));
      resp.statusCode = resp.statusCode * 10 + (ch - '0');
    }
    bool http10 = statusLine.starts_with("HTTP/1.0");
    for (size_t pos = eol == std::string_view::npos ? head.size() : eol + 2; pos < head.size();) {
      size_t next = head.find("\r\n", pos);
      if (next == std::string_view::npos) next = head.size();
      std::string_view line = head.substr(pos, next - pos);
      pos = next + 2;
      size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      resp.header[ToLower(trimSpace(line.substr(0, colon)))] = std::string(trimSpace(line.substr(colon + 1)));
    }
    buf_.erase(0, end + 4);

    auto conn = resp.header.find("connection");
    reusable = !http10 && !(conn != resp.header.end() && ToLower(conn->second) == "close");
    if (auto te = resp.header.find("transfer-encoding");
        te != resp.header.end() && ToLower(te->second) == "chunked") {
      if (Error err = readChunked(resp.body)) return std::unexpected(err);
    } else if (auto cl = resp.header.find("content-length"); cl != resp.header.end()) {
      auto n = parseLength(cl->second);
      if (!n) return std::unexpected(n.error());
      if (Error err = need(*n)) return std::unexpected(err);
      resp.body = buf_.substr(0, *n);
      buf_.erase(0, *n);
    } else {
      // The body runs to the end of the stream.
      reusable = false;
      for (;;) {
        if (buf_.size() > kMaxBodyBytes) return std::unexpected(errBodyTooLarge());
        Error err = fill();
        if (Is(err, ErrEOF)) break;
        if (err) return std::unexpected(err);
      }
      resp.body = std::move(buf_);
      buf_.clear();
    }
    return resp;
  }

 private:
  Error fill() {
    char tmp[16384];
    auto n = c_.Read(tmp);
    if (!n) return n.error();
    buf_.append(tmp, *n);
    return {};
  }
  Error need(size_t n) {
    while (buf_.size() < n) {
      Error err = fill();
      if (Is(err, ErrEOF)) return ErrUnexpectedEOF;
      if (err) return err;
    }
    return {};
  }
  static Error errBodyTooLarge() { return Errorf("response body larger than %d bytes", kMaxBodyBytes); }

  // Decimal digits only, within the body limit.
  static std::expected<size_t, Error> parseLength(std::string_view v) {
    if (v.empty()) return std::unexpected(Errorf("bad Content-Length %q", v));
    size_t n = 0;
    for (char ch : v) {
      if (ch < '0' || ch > '9') return std::unexpected(Errorf("bad Content-Length %q", v));
      n = n * 10 + static_cast<size_t>(ch - '0');
      if (n > kMaxBodyBytes) return std::unexpected(errBodyTooLarge());
    }
    return n;
  }

  // A chunk-size line: hex digits, then optional blanks and extensions after
  // ';'. The size may not take the body past its limit.
  static std::expected<size_t, Error> parseChunkSize(std::string_view line, size_t have) {
    size_t size = 0, digits = 0;
    for (; digits < line.size(); digits++) {
      char ch = line[digits];
      int d = ch >= '0' && ch <= '9'   ? ch - '0'
              : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
              : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                       : -1;
      if (d < 0) break;
      size = size * 16 + static_cast<size_t>(d);
      if (size > kMaxBodyBytes - have) return std::unexpected(errBodyTooLarge());
    }
    std::string_view rest = trimSpace(line.substr(digits));
    if (digits == 0 || (!rest.empty() && rest[0] != ';')) {
      return std::unexpected(Errorf("invalid chunk size line %q", line));
    }
    return size;
  }

  Error readChunked(std::string& body) {
    for (;;) {
      size_t eol;
      while ((eol = buf_.find("\r\n")) == std::string::npos) {
        if (buf_.size() > kMaxHeaderBytes) return Error::New("chunk size line too long");
        if (Error err = fill()) return Is(err, ErrEOF) ? ErrUnexpectedEOF : err;
      }
      auto size = parseChunkSize(std::string_view(buf_).substr(0, eol), body.size());
      if (!size) return size.error();
      buf_.erase(0, eol + 2);
      if (Error err = need(*size + 2)) return err;
      body.append(buf_, 0, *size);
      buf_.erase(0, *size + 2);
      if (*size == 0) return {};
    }
  }

  net::Conn& c_;
  std::string buf_;
};

}  // namespace

// One per LocalClient: the dialer and a small pool of idle connections.
class httpClient {
 public:
  explicit httpClient(LocalClient::DialFn dial) : dial_(std::move(dial)) {}

  std::expected<Response, Error> roundTrip(const Context& ctx, const Request& req) {
    std::string wire = Sprintf("%s %s HTTP/1.1\r\nHost: %s\r\nUser-Agent: %s\r\n", req.method, req.path,
                               kLocalAPIHost, version::kGUIName);
    if (!req.body.empty() || req.method == "POST" || req.method == "PUT") {
      wire += Sprintf("Content-Length: %d\r\n", req.body.size());
    }
    wire += "\r\n";
    wire += req.body;

    // A pooled connection the daemon closed meanwhile fails before any answer:
    // then the request goes once more on a new connection.
    for (int attempt = 0;; attempt++) {
      if (Error err = ctx.Err()) return std::unexpected(err);
      std::shared_ptr<net::Conn> c = attempt == 0 ? takeIdle() : nullptr;
      bool pooled = c != nullptr;
      if (!c) {
        auto d = dial_(ctx, "tcp", Sprintf("%s:80", kLocalAPIHost));
        if (!d) return std::unexpected(d.error());
        c = std::move(*d);
      }
      bool gotAny = false, reusable = false;
      std::expected<Response, Error> resp;
      {
        ctxWatch watch(ctx, c);
        if (auto w = c->Write(wire); !w) {
          resp = std::unexpected(w.error());
        } else {
          responseReader rr(*c);
          resp = rr.read(reusable, gotAny);
        }
        // The context ended the exchange by closing the connection.
        if (watch.Stop()) return std::unexpected(ctx.Err());
      }
      if (!resp && pooled && !gotAny) continue;
      if (resp && reusable) putIdle(std::move(c));
      return resp;
    }
  }

 private:
  // Closes the connection when the context ends before Stop; a blocked read
  // or write then returns. The wait runs on a few shared workers, not on a
  // thread per request.
  class ctxWatch {
   public:
    ctxWatch(const Context& ctx, std::shared_ptr<net::Conn> c)
        : claimed_(std::make_shared<std::atomic<bool>>()) {
      watchers().Post([ctx, c = std::move(c), done = done_, claimed = claimed_] {
        if (Select(RecvCase(done), DoneCase(ctx)) == 1 && !claimed->exchange(true)) c->Close();
      });
    }
    ~ctxWatch() { Stop(); }
    // True when the context closed the connection.
    bool Stop() {
      if (!stopped_) {
        stopped_ = true;
        cancelled_ = claimed_->exchange(true);
        done_.Close();
      }
      return cancelled_;
    }

   private:
    static Executor& watchers() {
      static auto* ex = new Executor("local API watch", 4);  // its workers outlive static destruction
      return *ex;
    }
    Chan<std::monostate> done_;
    std::shared_ptr<std::atomic<bool>> claimed_;
    bool stopped_ = false, cancelled_ = false;
  };

  std::shared_ptr<net::Conn> takeIdle() {
    std::lock_guard lock(mu_);
    if (idle_.empty()) return nullptr;
    auto c = std::move(idle_.back());
    idle_.pop_back();
    return c;
  }
  void putIdle(std::shared_ptr<net::Conn> c) {
    std::lock_guard lock(mu_);
    if (idle_.size() < kMaxIdleConns) idle_.push_back(std::move(c));
  }

  const LocalClient::DialFn dial_;
  std::mutex mu_;
  std::vector<std::shared_ptr<net::Conn>> idle_;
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
