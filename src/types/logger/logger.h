#pragma once

// Log functions: a format text and type-erased arguments, in the manner of
// formatted printing, and the wrappers the program builds around them.

#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "base/fmt.h"
#include "base/io.h"
#include "types/jsonx/value.h"

namespace wy::types::logger {

// A log function. Cheap to copy; calling an empty Logf does nothing.
class Logf {
 public:
  using Fn = std::function<void(std::string_view format, std::span<const FmtArg> args)>;

  Logf() = default;
  Logf(Fn fn) : fn_(std::move(fn)) {}  // NOLINT: a Logf is its function

  template <class... A>
  void operator()(std::string_view format, const A&... args) const {
    if (!fn_) return;
    if constexpr (sizeof...(A) == 0) {
      fn_(format, {});
    } else {
      const FmtArg a[] = {FmtArg(args)...};
      fn_(format, a);
    }
  }
  void Call(std::string_view format, std::span<const FmtArg> args) const {
    if (fn_) fn_(format, args);
  }
  explicit operator bool() const { return static_cast<bool>(fn_); }

 private:
  Fn fn_;
};

// The standard logger's formatted print.
Logf StdLogf();

// A log function that does nothing.
Logf Discard();

using Clock = std::function<std::chrono::steady_clock::time_point()>;

// Limits each format to burst lines at once and then one line per interval,
// tracking at most maxCache formats (least recently used forgotten first). When
// WY_DEBUG_LOG_RATE is "all" (read once at start), returns logf unchanged.
Logf RateLimitedFnWithClock(Logf logf, std::chrono::nanoseconds interval, int burst, int maxCache, Clock now);
Logf RateLimitedFn(Logf logf, std::chrono::nanoseconds interval, int burst, int maxCache);

// Prefixes each line with the memory in use and the peak resident set, in MiB.
Logf RusagePrefixLog(Logf logf);

// A writer whose every write is logged as one line with the format "%s".
std::shared_ptr<Writer> FuncWriter(Logf logf);

namespace detail {
void json(const Logf& logf, int level, std::string_view recType, const FmtArg& value,
          const std::function<Error(std::string& out)>& encode);
}  // namespace detail

// Logs a structured record: "[v\x00JSON]<level % 10>{"<recType>":<value>}",
// with value encoded as JSON: a record's jsonx WriteJSON, or its free-form
// fields from to_json(jsonx::Value&, const T&). A value that cannot be encoded
// is reported instead.
template <class T>
void JSON(const Logf& logf, int level, std::string_view recType, const T& value) {
  detail::json(logf, level, recType, FmtArg(value), [&](std::string& out) -> Error {
    if constexpr (requires(types::jsonx::Writer & w) { WriteJSON(w, value); }) {
      types::jsonx::Writer w(out);
      WriteJSON(w, value);
      return {};
    } else {
      types::jsonx::Value v;
      to_json(v, value);
      return types::jsonx::Encode(v, out);
    }
  });
}

namespace detail {
// The limiter itself; disabled stands for WY_DEBUG_LOG_RATE=all.
Logf rateLimited(Logf logf, std::chrono::nanoseconds interval, int burst, int maxCache, Clock now,
                 bool disabled);
// Memory figures of the process in MiB: in use (heap and stacks), peak resident set (0 where unknown).
struct MemoryFigures {
  double inUseMiB;
  double peakRSSMiB;
};
MemoryFigures memoryFigures();
}  // namespace detail

}  // namespace wy::types::logger
