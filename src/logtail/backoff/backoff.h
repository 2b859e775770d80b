#pragma once

// The growing, randomised wait between retries of a failing operation.

#include <chrono>
#include <cstdint>
#include <functional>
#include <random>
#include <string>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "types/logger/logger.h"

namespace wy::logtail::backoff {

class Backoff {
 public:
  Backoff(std::string name, types::logger::Logf logf, Duration maxBackoff, Clock& clock = SystemClock());

  // One step: no error resets the failure count; otherwise waits n² × 10 ms
  // (at most maxBackoff) times a random factor in [0.5, 1.5), or until ctx
  // ends.
  void BackOff(const Context& ctx, const Error& err);

  // Waits of at least this long are logged; every wait by default.
  Duration LogLongerThan{0};

  // The wait the next failure would pick for the draw r in [0, 1); exposed for
  // tests of the schedule.
  Duration waitFor(int n, double r) const;
  int failures() const { return n_; }

 private:
  int n_ = 0;
  Duration maxBackoff_;
  std::string name_;
  types::logger::Logf logf_;
  Clock* clock_;
  std::mt19937_64 rng_;
};

}  // namespace wy::logtail::backoff
