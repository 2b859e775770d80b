#pragma once

// A local, human-readable copy of the log: one file per local calendar day in
// the machine-wide program-data folder, old files pruned. Every line also goes
// to the wrapped log function.
//
//   Logf logf = filelogger::New("wyrelink-service", logID, uploader.Logf());

#include <chrono>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "types/logger/logger.h"

namespace wy::log::filelogger {

// The pruning limits, checked before each new day file.
inline constexpr int64_t kMaxTotalBytes = 100 << 20;
inline constexpr int kMaxFiles = 50;

struct Options {
  // Where the day files go; empty: "Logs" in "Wyrelink" in %ProgramData%.
  std::string dir;
  // The wall clock; empty: the system's.
  std::function<std::chrono::system_clock::time_point()> now;
  // The local zone's offset from UTC at a moment, in seconds east; empty: the
  // system's zone.
  std::function<int(std::time_t)> zoneOffset;
};

// The folder of the day files on this machine.
std::string LogDir();

// Returns the log function that writes day files named "<prefix>-<local
// time>-<unix seconds>.txt"; the wrapped logf itself when the folder cannot be
// made. A missing logf ends the process ("nil logf").
types::logger::Logf New(std::string_view fileBasePrefix, std::string_view logID, types::logger::Logf logf,
                        Options opts = {});

namespace detail {
// "2024-01-02T03:04:05.123+01:00": local time to the millisecond and the zone.
std::string Timestamp(std::chrono::system_clock::time_point t, int offsetSeconds);
// The file name of a day file started at t.
std::string FileName(std::string_view prefix, std::chrono::system_clock::time_point t, int offsetSeconds);
// text without a leading "2009/01/23 01:23:23 " date and time, if it has one.
std::string_view StripDate(std::string_view text);
}  // namespace detail

}  // namespace wy::log::filelogger
