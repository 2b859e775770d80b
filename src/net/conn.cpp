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

std::string JoinHostPort(std::string_view host, std::string_view port) {
  if (host.find(':') != std::string_view::npos) return Sprintf("[%s]:%s", host, port);
  return Sprintf("%s:%s", host, port);
}

}  // namespace wy::net
