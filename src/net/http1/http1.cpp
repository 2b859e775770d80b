#include "net/http1/http1.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <variant>

#include "base/chan.h"
#include "base/executor.h"
#include "base/fmt.h"
#include "base/select.h"
#include "base/strings.h"
#include "net/context_closer.h"

namespace wy::net::http1 {
namespace {

std::string_view trimSpace(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

Error errBodyTooLarge(size_t limit) { return Errorf("response body larger than %d bytes", limit); }

// Reads one HTTP/1.x response from a connection, keeping what it read ahead.
class responseReader {
 public:
  responseReader(Conn& c, size_t maxHeader, size_t maxBody, Overflow overflow, bool successAtHead)
      : c_(c), maxHeader_(maxHeader), maxBody_(maxBody), overflow_(overflow), successAtHead_(successAtHead) {}

  // reusable: the connection may carry another request. gotAny: some byte of
  // an answer arrived.
  std::expected<Response, Error> read(bool& reusable, bool& gotAny) {
    for (;;) {
      auto resp = readOne(reusable, gotAny);
      // Interim answers (100 Continue and the like) precede the real one.
      if (resp && resp->statusCode >= 100 && resp->statusCode < 200 && resp->statusCode != 101) continue;
      return resp;
    }
  }

 private:
  std::expected<Response, Error> readOne(bool& reusable, bool& gotAny) {
    Response resp;
    size_t end;
    while ((end = buf_.find("\r\n\r\n")) == std::string::npos) {
      if (buf_.size() > maxHeader_)
        return std::unexpected(
            Errorf("net/http: server response headers exceeded %d bytes; aborted", maxHeader_));
      Error err = fill();
      if (err) return std::unexpected(Is(err, ErrEOF) && gotAny ? ErrUnexpectedEOF : err);
      gotAny = true;
    }
    if (end > maxHeader_)
      return std::unexpected(
          Errorf("net/http: server response headers exceeded %d bytes; aborted", maxHeader_));
    auto parsed = ParseResponseHead(std::string_view(buf_.data(), end));
    if (!parsed) return std::unexpected(parsed.error());
    resp = std::move(*parsed);
    const bool http10 = std::string_view(buf_).starts_with("HTTP/1.0");
    buf_.erase(0, end + 4);

    auto conn = resp.header.find("connection");
    reusable = !http10 && !(conn != resp.header.end() && ToLower(conn->second) == "close");
    if (resp.statusCode == 204 || resp.statusCode == 304 || (resp.statusCode >= 100 && resp.statusCode < 200))
      return resp;
    if (auto te = resp.header.find("transfer-encoding"); te != resp.header.end()) {
      if (ToLower(te->second) != "chunked")
        return std::unexpected(Errorf("unsupported transfer encoding: %q", te->second));
      if (Error err = readChunked(resp.body, reusable)) return std::unexpected(err);
    } else if (auto cl = resp.header.find("content-length"); cl != resp.header.end()) {
      auto n = parseLength(cl->second);
      if (!n) return std::unexpected(n.error());
      size_t take = *n;
      if (take > maxBody_) {
        if (overflow_ == Overflow::kError) return std::unexpected(errBodyTooLarge(maxBody_));
        take = maxBody_;
        reusable = false;
      }
      if (Error err = need(take)) return std::unexpected(err);
      resp.body = buf_.substr(0, take);
      buf_.erase(0, take);
    } else {
      // The body runs to the end of the stream.
      reusable = false;
      if (successAtHead_ && resp.statusCode / 100 == 2) return resp;
      for (;;) {
        if (buf_.size() > maxBody_) {
          if (overflow_ == Overflow::kError) return std::unexpected(errBodyTooLarge(maxBody_));
          buf_.resize(maxBody_);
          break;
        }
        Error err = fill();
        if (Is(err, ErrEOF)) break;
        if (err) return std::unexpected(err);
      }
      resp.body = std::move(buf_);
      buf_.clear();
    }
    if (!buf_.empty()) reusable = false;  // bytes nobody asked for: the stream is out of step
    return resp;
  }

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

  // Decimal digits only; a length too large to count stays at the largest.
  static std::expected<size_t, Error> parseLength(std::string_view v) {
    if (v.empty()) return std::unexpected(Errorf("bad Content-Length %q", v));
    size_t n = 0;
    for (char ch : v) {
      if (ch < '0' || ch > '9') return std::unexpected(Errorf("bad Content-Length %q", v));
      n = n > kHuge / 10 ? kHuge : std::min(kHuge, n * 10 + static_cast<size_t>(ch - '0'));
    }
    return n;
  }
  // Far beyond any body we accept, with room to multiply by 16 once more.
  static constexpr size_t kHuge = std::numeric_limits<size_t>::max() >> 4;

  // A chunk-size line: hex digits, then optional blanks and extensions after ';'.
  static std::expected<size_t, Error> parseChunkSize(std::string_view line) {
    size_t size = 0, digits = 0;
    for (; digits < line.size(); digits++) {
      char ch = line[digits];
      int d = ch >= '0' && ch <= '9'   ? ch - '0'
              : ch >= 'a' && ch <= 'f' ? ch - 'a' + 10
              : ch >= 'A' && ch <= 'F' ? ch - 'A' + 10
                                       : -1;
      if (d < 0) break;
      size = size > kHuge / 16 ? kHuge : std::min(kHuge, size * 16 + static_cast<size_t>(d));
    }
    std::string_view rest = trimSpace(line.substr(digits));
    if (digits == 0 || (!rest.empty() && rest[0] != ';')) {
      return std::unexpected(Errorf("invalid chunk size line %q", line));
    }
    return size;
  }

  Error readChunked(std::string& body, bool& reusable) {
    for (;;) {
      size_t eol;
      while ((eol = buf_.find("\r\n")) == std::string::npos) {
        if (buf_.size() > 4096) return Error::New("chunk size line too long");
        if (Error err = fill()) return Is(err, ErrEOF) ? ErrUnexpectedEOF : err;
      }
      auto size = parseChunkSize(std::string_view(buf_).substr(0, eol));
      if (!size) return size.error();
      buf_.erase(0, eol + 2);
      if (*size == 0) break;
      size_t room = maxBody_ - body.size();
      if (*size > room) {
        if (overflow_ == Overflow::kError) return errBodyTooLarge(maxBody_);
        if (Error err = need(room)) return err;
        body.append(buf_, 0, room);
        buf_.clear();
        reusable = false;
        return {};
      }
      if (Error err = need(*size + 2)) return err;
      if (buf_.compare(*size, 2, "\r\n") != 0) return Error::New("malformed chunked encoding");
      body.append(buf_, 0, *size);
      buf_.erase(0, *size + 2);
    }
    // Trailer lines up to an empty one.
    for (;;) {
      size_t eol;
      while ((eol = buf_.find("\r\n")) == std::string::npos) {
        if (buf_.size() > maxHeader_) return Error::New("chunked trailer too long");
        if (Error err = fill()) return Is(err, ErrEOF) ? ErrUnexpectedEOF : err;
      }
      buf_.erase(0, eol + 2);
      if (eol == 0) return {};
    }
  }

  Conn& c_;
  const size_t maxHeader_;
  const size_t maxBody_;
  const Overflow overflow_;
  const bool successAtHead_;
  std::string buf_;
};

}  // namespace

std::expected<Response, Error> ParseResponseHead(std::string_view head) {
  Response resp;
  size_t eol = head.find("\r\n");
  std::string_view statusLine = head.substr(0, eol);
  // "HTTP/1.1 200 OK"
  if (!statusLine.starts_with("HTTP/1.") || statusLine.size() < 12 || statusLine[8] != ' ' ||
      (statusLine.size() > 12 && statusLine[12] != ' ')) {
    return std::unexpected(Errorf("malformed HTTP response %q", statusLine));
  }
  resp.status = std::string(trimSpace(statusLine.substr(9)));
  for (char ch : statusLine.substr(9, 3)) {
    if (ch < '0' || ch > '9')
      return std::unexpected(Errorf("malformed HTTP status code %q", statusLine.substr(9)));
    resp.statusCode = resp.statusCode * 10 + (ch - '0');
  }
  for (size_t pos = eol == std::string_view::npos ? head.size() : eol + 2; pos < head.size();) {
    size_t next = head.find("\r\n", pos);
    if (next == std::string_view::npos) next = head.size();
    std::string_view line = head.substr(pos, next - pos);
    pos = next + 2;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0)
      return std::unexpected(Errorf("malformed MIME header line: %s", line));
    resp.header[ToLower(trimSpace(line.substr(0, colon)))] = std::string(trimSpace(line.substr(colon + 1)));
  }
  return resp;
}

std::expected<URL, Error> ParseURL(std::string_view url) {
  URL u;
  const size_t sep = url.find("://");
  if (sep == std::string_view::npos) return std::unexpected(Errorf("parse %q: missing protocol scheme", url));
  u.scheme = ToLower(url.substr(0, sep));
  if (u.scheme != "http" && u.scheme != "https")
    return std::unexpected(Errorf("unsupported protocol scheme %q", u.scheme));
  std::string_view rest = url.substr(sep + 3);
  rest = rest.substr(0, rest.find('#'));
  const size_t slash = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, slash);
  u.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (u.target.starts_with('?')) u.target = "/" + u.target;
  if (authority.find('@') != std::string_view::npos)
    return std::unexpected(Errorf("parse %q: user information is not supported", url));
  u.port = u.scheme == "https" ? "443" : "80";
  if (authority.starts_with('[')) {
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected(Errorf("parse %q: missing ']' in host", url));
    u.host = std::string(authority.substr(1, close - 1));
    std::string_view after = authority.substr(close + 1);
    if (!after.empty()) {
      if (!after.starts_with(':')) return std::unexpected(Errorf("parse %q: invalid port", url));
      u.port = std::string(after.substr(1));
    }
  } else if (size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    u.host = std::string(authority.substr(0, colon));
    u.port = std::string(authority.substr(colon + 1));
  } else {
    u.host = std::string(authority);
  }
  if (u.host.empty()) return std::unexpected(Errorf("http: no Host in request URL"));
  if (u.port.empty() || u.port.size() > 5 || u.port.find_first_not_of("0123456789") != std::string::npos ||
      std::stoi(u.port) > 65535)
    return std::unexpected(Errorf("parse %q: invalid port %q", url, u.port));
  return u;
}

Client::Client(Options o) : opts_(std::move(o)) {}
Client::~Client() { CloseIdleConnections(); }

size_t Client::IdleConns() const {
  std::lock_guard lock(mu_);
  return idle_.size();
}

void Client::CloseIdleConnections() {
  std::vector<idleConn> gone;
  {
    std::lock_guard lock(mu_);
    gone.swap(idle_);
  }
  for (auto& ic : gone) ic.c->Close();
}

std::shared_ptr<Conn> Client::takeIdle(const std::string& key) {
  std::vector<std::shared_ptr<Conn>> expired;
  std::shared_ptr<Conn> found;
  {
    std::lock_guard lock(mu_);
    const auto now = std::chrono::steady_clock::now();
    for (auto it = idle_.begin(); it != idle_.end();) {
      if (now - it->since > opts_.IdleConnTimeout) {
        expired.push_back(std::move(it->c));
        it = idle_.erase(it);
      } else {
        ++it;
      }
    }
    // The most recently used connection is the likeliest to still be open.
    for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
      if (it->key == key) {
        found = std::move(it->c);
        idle_.erase(std::next(it).base());
        break;
      }
    }
  }
  for (auto& c : expired) c->Close();
  return found;
}

void Client::putIdle(const std::string& key, std::shared_ptr<Conn> c) {
  std::shared_ptr<Conn> evicted;
  {
    std::lock_guard lock(mu_);
    if (opts_.MaxIdleConns == 0) {
      evicted = std::move(c);
    } else {
      if (idle_.size() >= opts_.MaxIdleConns) {
        evicted = std::move(idle_.front().c);
        idle_.erase(idle_.begin());
      }
      idle_.push_back({key, std::move(c), std::chrono::steady_clock::now()});
    }
  }
  if (evicted) evicted->Close();
}

std::expected<std::shared_ptr<Conn>, Error> Client::dial(const Context& ctx, const URL& u) {
  auto d = opts_.Dial(ctx, "tcp", u.Addr());
  if (!d) return std::unexpected(d.error());
  std::shared_ptr<Conn> raw(std::move(*d));
  if (u.scheme != "https") return raw;
  if (!opts_.TLS) return std::unexpected(Error::New("http: no TLS for https"));
  ContextCloser watch(ctx, raw);
  auto t = opts_.TLS(std::make_unique<ForwardingConn>(raw), u.host);
  if (watch.Stop()) return std::unexpected(ctx.Err());
  if (!t) {
    raw->Close();
    return std::unexpected(t.error());
  }
  return std::shared_ptr<Conn>(std::move(*t));
}

std::expected<Response, Error> Client::Do(const Context& ctx, const Request& req, size_t maxBody,
                                          Overflow overflow) {
  auto u = ParseURL(req.url);
  if (!u) return std::unexpected(u.error());
  const bool defaultPort = u->port == (u->scheme == "https" ? "443" : "80");
  std::string host = u->host.find(':') != std::string::npos ? "[" + u->host + "]" : u->host;
  std::string wire =
      Sprintf("%s %s HTTP/1.1\r\nHost: %s\r\n", req.method, u->target, defaultPort ? host : u->Addr());
  for (const auto& [k, v] : req.headers) {
    if (k.find_first_of("\r\n:") != std::string::npos || v.find_first_of("\r\n") != std::string::npos)
      return std::unexpected(Errorf("net/http: invalid header field %q", k));
    wire += Sprintf("%s: %s\r\n", k, v);
  }
  if (!req.body.empty() || req.method == "POST" || req.method == "PUT") {
    wire += Sprintf("Content-Length: %d\r\n", req.body.size());
  }
  wire += "\r\n";
  wire += req.body;

  const std::string key = u->scheme + "://" + u->Addr();
  for (int attempt = 0;; attempt++) {
    if (Error err = ctx.Err()) return std::unexpected(err);
    std::shared_ptr<Conn> c = attempt == 0 ? takeIdle(key) : nullptr;
    const bool pooled = c != nullptr;
    if (!c) {
      auto d = dial(ctx, *u);
      if (!d) return std::unexpected(d.error());
      c = std::move(*d);
    }
    bool gotAny = false, reusable = false;
    std::expected<Response, Error> resp;
    {
      ContextCloser watch(ctx, c);
      if (auto w = c->Write(wire); !w) {
        resp = std::unexpected(w.error());
      } else {
        responseReader rr(*c, opts_.MaxHeaderBytes, maxBody, overflow, opts_.SuccessAtHead);
        resp = rr.read(reusable, gotAny);
      }
      // The context ended the exchange by closing the connection.
      if (watch.Stop()) return std::unexpected(ctx.Err());
    }
    if (!resp && pooled && !gotAny && opts_.RetryStaleConn) continue;
    if (resp && reusable) {
      putIdle(key, std::move(c));
    } else {
      c->Close();
    }
    return resp;
  }
}

namespace {

constexpr size_t kTunnelReadBuffer = 4096;
constexpr size_t kMaxTunnelHead = 64 << 10;

// Bytes read past the tunnel's answer come first, then the connection's own.
class prefixedConn final : public ForwardingConn {
 public:
  prefixedConn(std::shared_ptr<Conn> c, std::string prefix)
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

}  // namespace

std::expected<std::unique_ptr<Conn>, Error> ConnectTunnel(const Context& ctx, std::unique_ptr<Conn> uc,
                                                          std::string_view request) {
  std::shared_ptr<Conn> c(std::move(uc));
  ContextCloser watch(ctx, c);
  auto fail = [&](Error err) -> std::expected<std::unique_ptr<Conn>, Error> {
    c->Close();
    if (watch.Stop() || ctx.Err()) return std::unexpected(ctx.Err());
    return std::unexpected(std::move(err));
  };
  if (Error err = ctx.Err()) return fail(err);
  if (auto w = c->Write(request); !w) return fail(w.error());
  std::string in;
  std::array<char, kTunnelReadBuffer> buf;
  size_t end;
  while ((end = in.find("\r\n\r\n")) == std::string::npos) {
    if (in.size() > kMaxTunnelHead) return fail(Error::New("malformed HTTP response: head too long"));
    auto n = c->Read(buf);
    if (!n) return fail(Is(n.error(), ErrEOF) && !in.empty() ? ErrUnexpectedEOF : n.error());
    in.append(buf.data(), *n);
  }
  auto resp = ParseResponseHead(std::string_view(in).substr(0, end));
  if (!resp) return fail(resp.error());
  if (resp->statusCode != 200) return fail(Error::New(resp->status));
  if (watch.Stop()) return std::unexpected(ctx.Err());
  in.erase(0, end + 4);
  return std::make_unique<prefixedConn>(std::move(c), std::move(in));
}

}  // namespace wy::net::http1
