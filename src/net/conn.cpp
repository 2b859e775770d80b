#include "net/conn.h"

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

}  // namespace wy::net
