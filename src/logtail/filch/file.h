#pragma once

// The files of the disk buffer: opened for reading and writing without
// truncation, read and written at one position, truncated, and lent to the
// process's standard error.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/io.h"

namespace wy::logtail::filch {

class File {
 public:
  // Opens path for reading and writing, creating it (permission 0600) when
  // missing.
  static std::expected<std::unique_ptr<File>, Error> Open(const std::string& path);
  virtual ~File() = default;

  virtual const std::string& Name() const = 0;
  virtual std::expected<int64_t, Error> Size() = 0;
  // The last modification, in nanoseconds since 1970.
  virtual std::expected<int64_t, Error> ModTime() = 0;
  // Moves the position to the start.
  virtual Error Rewind() = 0;
  // Moves the position to the end.
  virtual Error SeekEnd() = 0;
  // Reads at the position; 0 at the end.
  virtual std::expected<size_t, Error> Read(std::span<char> p) = 0;
  // Writes all of p at the position.
  virtual Error Write(std::string_view p) = 0;
  virtual Error Truncate(int64_t size) = 0;
  virtual Error Close() = 0;
  // Points the process's standard error (the system's handle and the C
  // runtime's stream) at this file, sharing its position.
  virtual Error TakeStderr() = 0;
};

// The process's standard error as it was before any take-over: kept aside so
// it can be given back.
// Standard error as it was before the take-over; writes still reach it.
class SavedStderr : public Writer {
 public:
  static std::expected<std::unique_ptr<SavedStderr>, Error> Save();
  // Points standard error back where it was.
  virtual Error Restore() = 0;
};

}  // namespace wy::logtail::filch
