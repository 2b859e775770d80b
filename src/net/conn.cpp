#include "net/conn.h"

#include "base/fmt.h"

namespace wy::net {

const Error ErrTimeout = Error::New("i/o timeout");

Error ReadFull(Reader& r, std::span<char> p) {
  size_t got = 0;
  while (got < p.size()) {
    auto n = r.Read(p.subspan(got));
    if (!n) {
      if (Is(n.error(), ErrEOF) && got > 0) return ErrUnexpectedEOF;
      return n.error();
    }
    got += *n;
  }
  return {};
}

std::expected<std::unique_ptr<Conn>, Error> DialContext(const Context& ctx, std::string_view addr,
                                                        Duration timeout, Duration keepAlive) {
  return Dial(ctx, addr, {.network = "tcp", .timeout = timeout, .keepAlive = keepAlive, .control = {}});
}

std::expected<int, Error> detail::IPVersionOf(std::string_view network, std::string_view addr) {
  if (network == "tcp") return 0;
  if (network == "tcp4") return 4;
  if (network == "tcp6") return 6;
  return std::unexpected(Errorf("dial %s %s: unknown network %s", network, addr, network));
}

std::expected<std::pair<std::string, std::string>, Error> SplitHostPort(std::string_view addr) {
  const size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos)
    return std::unexpected(Errorf("address %s: missing port in address", addr));
  std::string_view host = addr.substr(0, colon), port = addr.substr(colon + 1);
  if (host.starts_with('[')) {
    if (!host.ends_with(']')) return std::unexpected(Errorf("address %s: missing ']' in address", addr));
    host = host.substr(1, host.size() - 2);
  } else if (host.find(':') != std::string_view::npos) {
    return std::unexpected(Errorf("address %s: too many colons in address", addr));
  }
  return std::pair{std::string(host), std::string(port)};
}

namespace detail {

std::expected<dialPlan, Error> planDial(const Context& ctx, std::string_view addr, Duration timeout) {
  auto hp = SplitHostPort(addr);
  if (!hp) return std::unexpected(Error(std::make_shared<OpError>("dial", std::string(addr), hp.error())));
  auto deadline =
      std::chrono::steady_clock::now() + (timeout.count() > 0 ? timeout : std::chrono::hours(24 * 365));
  if (auto d = ctx.Deadline(); d && *d < deadline) deadline = *d;
  return dialPlan{std::move(hp->first), std::move(hp->second), deadline};
}

bool dialOver(const Error& err) {
  return Is(err, ErrContextCanceled) || Is(err, ErrDeadlineExceeded) || Is(err, ErrTimeout);
}

}  // namespace detail

std::string JoinHostPort(std::string_view host, std::string_view port) {
  if (host.find(':') != std::string_view::npos) return Sprintf("[%s]:%s", host, port);
  return Sprintf("%s:%s", host, port);
}

}  // namespace wy::net
