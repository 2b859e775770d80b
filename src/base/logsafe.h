#pragma once

// Making outside bytes fit for a log line. Daemon messages, stored
// preferences and window-link lines may hold private keys ("privkey:" and 64
// hex digits) and run to megabytes; every log line ends up on standard error,
// in the disk buffer and in the upload, so none of them may carry a key, a raw
// control byte or a whole message.

#include <cstddef>
#include <string>
#include <string_view>

namespace wy {

// How much of a raw message a log line shows.
inline constexpr size_t kLogExcerptBytes = 1024;

// s with the hex digits after every "privkey:" (any case) replaced by "…".
std::string RedactPrivateKeys(std::string_view s);

// At most max bytes of b (cut at a character boundary), keys redacted. A cut
// text ends in "…(N bytes in all)" with b's full length.
std::string LogExcerpt(std::string_view b, size_t max = kLogExcerptBytes);

// One log line as it may be written: keys redacted, and control bytes other
// than tab and line end escaped the way %q escapes them (\x00, \r, \x1b...).
// A line that needs neither comes back unchanged.
std::string SafeLogText(std::string_view s);

}  // namespace wy
