#include "ipn/message.h"

#include <array>
#include <functional>
#include <mutex>
#include <span>

#include "base/fmt.h"

namespace wy::ipn {
namespace {

// Reads until p is full, the stream ends or fails, or the reader stops giving
// bytes. Returns the bytes read and the error that stopped it, if any.
std::pair<size_t, Error> readFull(Reader& r, std::span<char> p) {
  size_t n = 0;
  while (n < p.size()) {
    auto got = r.Read(p.subspan(n));
    if (!got) return {n, got.error()};
    if (*got == 0) break;  // a reader that gives nothing without an error has nothing more
    n += *got;
  }
  return {n, Error{}};
}

// Every sender to one writer takes the same lock for both writes of a message.
// A fixed table of locks picked by the writer's address saves keeping one lock
// per connection somewhere.
std::mutex& writerLock(const Writer* w) {
  static std::array<std::mutex, 16> locks;
  return locks[std::hash<const Writer*>{}(w) % locks.size()];
}

}  // namespace

std::expected<std::string, Error> ReadMsg(Reader& r) {
  std::array<char, 4> head;
  auto [hn, herr] = readFull(r, head);
  if (hn < head.size()) {
    if (herr && !(hn > 0 && Is(herr, ErrEOF))) return std::unexpected(herr);
    return std::unexpected(hn == 0 ? ErrEOF : ErrUnexpectedEOF);
  }
  const uint32_t n = static_cast<uint32_t>(static_cast<uint8_t>(head[0])) |
                     static_cast<uint32_t>(static_cast<uint8_t>(head[1])) << 8 |
                     static_cast<uint32_t>(static_cast<uint8_t>(head[2])) << 16 |
                     static_cast<uint32_t>(static_cast<uint8_t>(head[3])) << 24;
  if (n > kMaxMessageSize) return std::unexpected(Errorf("ipn.Read: message too large: %v bytes", n));
  std::string msg(n, '\0');
  auto [bn, berr] = readFull(r, msg);
  if (bn < n) {
    // The length promised more: the end of the stream here cuts a message.
    if (berr && !Is(berr, ErrEOF)) return std::unexpected(berr);
    if (berr) return std::unexpected(ErrUnexpectedEOF);
    return std::unexpected(Errorf("ipn.Read: expected %v bytes, got %v", n, bn));
  }
  return msg;
}

Error WriteMsg(Writer& w, std::string_view msg) {
  if (msg.size() > kMaxMessageSize) return Errorf("ipn.Write: message too large: %v bytes", msg.size());
  const auto n = static_cast<uint32_t>(msg.size());
  const char head[4] = {static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16),
                        static_cast<char>(n >> 24)};
  std::lock_guard lock(writerLock(&w));
  auto wrote = w.Write(std::string_view(head, sizeof head));
  if (!wrote) return wrote.error();
  if (*wrote != sizeof head) return Errorf("ipn.Write: short write: %v bytes (wanted 4)", *wrote);
  if (msg.empty()) return {};
  wrote = w.Write(msg);
  if (!wrote) return wrote.error();
  if (*wrote != msg.size()) return Errorf("ipn.Write: short write: %v bytes (wanted %v)", *wrote, msg.size());
  return {};
}

}  // namespace wy::ipn
