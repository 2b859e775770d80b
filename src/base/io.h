#pragma once

// Byte readers and writers: where log lines and other output go, and the
// streams that carry the daemon's messages.

#include <cstddef>
#include <expected>
#include <span>
#include <string_view>

#include "base/error.h"

namespace wy {

class Writer {
 public:
  virtual ~Writer() = default;
  // Writes all of p or reports why not; returns the number of bytes written.
  virtual std::expected<size_t, Error> Write(std::string_view p) = 0;
};

class Reader {
 public:
  virtual ~Reader() = default;
  // Reads up to p.size() bytes into p and returns how many: at least one for a
  // non-empty p, waiting if need be. The end of the stream is ErrEOF, reported
  // by the call after the last byte.
  virtual std::expected<size_t, Error> Read(std::span<char> p) = 0;
};

// The process's standard error, unbuffered.
Writer& Stderr();

}  // namespace wy
