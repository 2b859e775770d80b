#pragma once

// The records the log uploader queues and sends: one JSON object per log line,
// each ending with a newline, built by hand for text lines so that any byte
// of the text survives.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/error.h"

namespace wy::logtail {

// Texts longer than this are cut in text records (the low-memory limit after).
inline constexpr size_t kMaxTextSize = 16384;
inline constexpr size_t kMaxTextSizeLowMemory = 255;

// A line with its verbosity marker taken out: "[v1] " and "[v2] " anywhere,
// or the structured marker "[v\0JSON]<digit>" with what follows it.
struct Leveled {
  int level = 0;
  std::string_view text;
  std::string owned;  // the text when markers were removed from its middle
};
Leveled ParseAndRemoveLogLevel(std::string_view line);

// What a record carries besides the text.
struct RecordMeta {
  // The local time of the record, in RFC 3339 with up to nine fraction
  // digits; empty: no client time.
  std::string clientTime{};
  uint32_t procID = 0;    // 0: none
  uint64_t procSeq = 0;   // 0: none
  std::string metrics{};  // empty: none
  int level = 0;          // 1 to 9 are written
  bool lowMemory = false;
};

// "2024-01-02T03:04:05.5+01:00": t in a zone offsetSeconds east of UTC.
std::string RFC3339Nano(std::chrono::system_clock::time_point t, int offsetSeconds);

// The record of a text line.
std::string TextRecord(std::string_view text, const RecordMeta& meta);
// The record of a line that starts with "{": the caller's object, re-encoded
// with sorted keys, its "logtail" member moved to "error_has_logtail".
std::expected<std::string, Error> JSONRecord(std::string_view line, const RecordMeta& meta);

}  // namespace wy::logtail
