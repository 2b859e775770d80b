#pragma once

// Framing of the daemon's message stream: each message is a 4-byte
// little-endian length followed by that many bytes of JSON.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/io.h"

namespace wy::ipn {

// The largest message either side accepts, in bytes (10 MiB).
inline constexpr uint32_t kMaxMessageSize = 10 << 20;

// Reads one message. End of stream before the first byte of a message is
// ErrEOF; inside its length or its body it is ErrUnexpectedEOF. A length above
// kMaxMessageSize fails before any of the body is read. Stream errors are
// returned unchanged.
std::expected<std::string, Error> ReadMsg(Reader& r);

// Writes one message: the length in one write, the body in a second. Messages
// to the same writer never interleave, whichever tasks send them.
Error WriteMsg(Writer& w, std::string_view msg);

}  // namespace wy::ipn
