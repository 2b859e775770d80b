#pragma once

// Where the uploader keeps encoded records until they are sent: the disk
// buffer (filch) or a bounded queue in memory.

#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace wy::logtail {

class Buffer {
 public:
  virtual ~Buffer() = default;
  // Stores one encoded record.
  virtual std::expected<size_t, Error> Write(std::string_view record) = 0;
  // The oldest stored record, or nothing when there is none now.
  virtual std::expected<std::optional<std::string>, Error> TryReadLine() = 0;
  // Every record read so far has been delivered; until then a buffer that
  // outlives the process keeps them.
  virtual void Commit() {}
};

// The queue's capacity in records (the low-memory one after).
inline constexpr size_t kMemBufferSize = 256;
inline constexpr size_t kMemBufferSizeLowMemory = 64;

// A bounded queue in memory. A record that finds it full is dropped and
// counted; the next one that gets in is preceded, when read, by a line that
// says how many were lost.
std::unique_ptr<Buffer> NewMemoryBuffer(size_t capacity);

}  // namespace wy::logtail
