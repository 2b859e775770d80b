#include "types/logger/logger.h"

#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

#include "base/json.h"
#include "base/os.h"
#include "base/stdlog.h"

namespace wy::types::logger {
namespace {

// Formats that are never limited or tracked: high-volume diagnostics whose
// every line matters.
constexpr std::string_view kRateFree[] = {
    "glintsock: disco: ", "glintsock: ParseEndpoint:", "SetPrefs: %v", "peer keys: %s", "v%v peers: %v",
};

bool rateFree(std::string_view format) {
  for (auto t : kRateFree) {
    if (format.find(t) != std::string_view::npos) return true;
  }
  return false;
}

// Read once at start: switching it at run time would change what tests see.
// A text knob needs nothing of the knob layer above this one but the variable.
const bool kLogRateAll = Getenv("WY_DEBUG_LOG_RATE").value_or("") == "all";

using TimePoint = std::chrono::steady_clock::time_point;

// One token per tick, at most max tokens.
struct tokenBucket {
  int remaining;
  int max;
  std::chrono::nanoseconds tick;
  TimePoint t;

  void advanceTo(TimePoint now) {
    if (now <= t || tick.count() <= 0) return;
    auto n = (now - t) / tick;
    t += n * tick;
    remaining = static_cast<int>(std::min<decltype(n)>(remaining + n, max));
  }
};

struct limitData {
  std::string format;
  tokenBucket bucket;
  int nBlocked = 0;  // 0: let through; from 1: blocked, one more than the lines dropped
};

class rateLimiter {
 public:
  rateLimiter(Logf logf, std::chrono::nanoseconds interval, int burst, int maxCache, Clock now)
      : logf_(std::move(logf)),
        interval_(interval),
        burst_(burst),
        maxCache_(maxCache),
        now_(std::move(now)) {}

  void log(std::string_view format, std::span<const FmtArg> args) {
    if (rateFree(format)) {
      logf_.Call(format, args);
      return;
    }
    bool hitLimit = false;
    {
      std::unique_lock lock(mu_);
      limitData& ld = lookup(format);
      ld.bucket.advanceTo(now_());
      if (ld.nBlocked > 0 && ld.bucket.remaining >= 2) {
        if (ld.nBlocked > 1) logf_("[RATELIMIT] format(%q) (%d dropped)", format, ld.nBlocked - 1);
        ld.nBlocked = 0;
      }
      if (ld.nBlocked == 0 && ld.bucket.remaining > 0) {
        ld.bucket.remaining--;
        if (ld.bucket.remaining == 0) {
          hitLimit = true;
          ld.nBlocked = 1;
        }
      } else {
        ld.nBlocked++;
        return;
      }
    }
    logf_.Call(format, args);
    if (hitLimit) logf_("[RATELIMIT] format(%q)", format);
  }

 private:
  // The format's record, most recently used first; the least recently used
  // format is forgotten once more than maxCache are tracked.
  limitData& lookup(std::string_view format) {
    if (auto it = index_.find(format); it != index_.end()) {
      recent_.splice(recent_.begin(), recent_, it->second);
      return *it->second;
    }
    recent_.push_front(limitData{std::string(format), tokenBucket{burst_, burst_, interval_, now_()}});
    index_.emplace(recent_.front().format, recent_.begin());
    if (static_cast<int>(recent_.size()) > maxCache_) {
      index_.erase(recent_.back().format);
      recent_.pop_back();
    }
    return recent_.front();
  }

  const Logf logf_;
  const std::chrono::nanoseconds interval_;
  const int burst_;
  const int maxCache_;
  const Clock now_;
  std::mutex mu_;
  std::list<limitData> recent_;
  std::unordered_map<std::string_view, std::list<limitData>::iterator> index_;
};

class funcWriter final : public Writer {
 public:
  explicit funcWriter(Logf logf) : logf_(std::move(logf)) {}
  std::expected<size_t, Error> Write(std::string_view p) override {
    logf_("%s", p);
    return p.size();
  }

 private:
  Logf logf_;
};

}  // namespace

Logf StdLogf() {
  return Logf([](std::string_view format, std::span<const FmtArg> args) { stdlog::Vprintf(format, args); });
}

Logf Discard() {
  return Logf([](std::string_view, std::span<const FmtArg>) {});
}

Logf detail::rateLimited(Logf logf, std::chrono::nanoseconds interval, int burst, int maxCache, Clock now,
                         bool disabled) {
  if (disabled) return logf;
  auto rl = std::make_shared<rateLimiter>(std::move(logf), interval, burst, maxCache, std::move(now));
  return Logf([rl](std::string_view format, std::span<const FmtArg> args) { rl->log(format, args); });
}

Logf RateLimitedFnWithClock(Logf logf, std::chrono::nanoseconds interval, int burst, int maxCache,
                            Clock now) {
  return detail::rateLimited(std::move(logf), interval, burst, maxCache, std::move(now), kLogRateAll);
}

Logf RateLimitedFn(Logf logf, std::chrono::nanoseconds interval, int burst, int maxCache) {
  return RateLimitedFnWithClock(std::move(logf), interval, burst, maxCache,
                                [] { return std::chrono::steady_clock::now(); });
}

Logf RusagePrefixLog(Logf logf) {
  return Logf([logf = std::move(logf)](std::string_view format, std::span<const FmtArg> args) {
    detail::MemoryFigures m = detail::memoryFigures();
    std::string f = Sprintf("%.1fM/%.1fM %s", m.inUseMiB, m.peakRSSMiB, format);
    logf.Call(f, args);
  });
}

std::shared_ptr<Writer> FuncWriter(Logf logf) { return std::make_shared<funcWriter>(std::move(logf)); }

void detail::json(const Logf& logf, int level, std::string_view recType, const FmtArg& value,
                  const std::function<Error(std::string& out)>& encode) {
  std::string buf;
  buf.reserve(256);
  buf += '{';
  Error err = types::jsonx::Encode(types::jsonx::Value(recType), buf, {.htmlSafe = false});
  if (!err) {
    buf += ':';
    err = encode(buf);
    buf += '}';
  }
  if (err) {
    logf("[unexpected]: failed to encode structured JSON log record of type %q / %T: %v", recType, value,
         err);
    return;
  }
  static constexpr char kFormat[] = "[v\0JSON]%d%s";
  logf(std::string_view(kFormat, sizeof kFormat - 1), level % 10, EscapeJSONForHTML(buf));
}

}  // namespace wy::types::logger
