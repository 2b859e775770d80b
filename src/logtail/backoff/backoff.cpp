#include "logtail/backoff/backoff.h"

#include <algorithm>

#include "base/select.h"
#include "base/timer.h"

namespace wy::logtail::backoff {

Backoff::Backoff(std::string name, types::logger::Logf logf, Duration maxBackoff, Clock& clock)
    : maxBackoff_(maxBackoff),
      name_(std::move(name)),
      logf_(std::move(logf)),
      clock_(&clock),
      rng_(std::random_device{}()) {}

Duration Backoff::waitFor(int n, double r) const {
  using std::chrono::duration_cast;
  // Past 10⁵ failures n² × 10 ms no longer fits in nanoseconds; it is far
  // beyond any bound by then.
  Duration base = n > 100000 ? maxBackoff_ : Duration(std::chrono::milliseconds(10) * (int64_t{n} * n));
  if (base > maxBackoff_) base = maxBackoff_;
  return duration_cast<Duration>(std::chrono::duration<double, Duration::period>(base.count() * (0.5 + r)));
}

void Backoff::BackOff(const Context& ctx, const Error& err) {
  if (!err) {
    n_ = 0;
    return;
  }
  if (ctx.Err()) return;
  ++n_;
  Duration d = waitFor(n_, std::uniform_real_distribution<double>(0.0, 1.0)(rng_));
  if (d >= LogLongerThan) {
    logf_("%s: [v1] backoff: %d msec", name_,
          std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  }
  Timer t = NewTimer(d, *clock_);
  Select(RecvCase(t.C()), DoneCase(ctx));
  t.Stop();
}

}  // namespace wy::logtail::backoff
