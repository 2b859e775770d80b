#include "base/timer.h"

#include <mutex>

#include "base/waitq.h"

namespace wy {
namespace detail {

// Guarded by Mu(), except what is fixed at creation.
struct TimerState final : TimerEntry {
  TimerState(Clock& c, Chan<TimePoint> ch, std::function<void()> f)
      : TimerEntry(c), ch(std::move(ch)), fn(std::move(f)) {}
  ~TimerState() {
    std::lock_guard lock(Mu());
    UnscheduleLocked(this);
  }

  void FireLocked(TimePoint now, AfterFire& after) override {
    if (fn) {
      after.work.push_back(fn);
    } else {
      TimePoint t = now;
      ch.state()->TrySendLocked(&t);  // full: the receiver is behind, drop the tick
    }
    if (period > Duration::zero()) {
      TimePoint next = when + period;
      if (next <= now) next += ((now - next) / period + 1) * period;  // skip missed ticks
      ScheduleLocked(this, next);
    } else {
      after.release.push_back(std::move(self));
    }
  }
  void OrphanLocked(AfterFire& after) override { after.release.push_back(std::move(self)); }

  // Disarms and takes away an undelivered value. Returns whether either
  // happened; self goes to *release, to be dropped after the lock.
  bool StopLocked(std::shared_ptr<TimerState>* release) {
    bool pending = UnscheduleLocked(this);
    if (ChanState<TimePoint>* c = ch.state(); c && !c->buf.empty()) {
      c->buf.clear();
      pending = true;
    }
    *release = std::move(self);
    return pending;
  }

  // Arms the timer d from now; a one-shot timer keeps itself alive while armed.
  void StartLocked(const std::shared_ptr<TimerState>& me, Duration d) {
    ScheduleLocked(this, clock->Now() + d);
    if (period == Duration::zero()) self = me;
  }

  static Timer MakeTimer(std::shared_ptr<TimerState> s) { return Timer(std::move(s)); }
  static Ticker MakeTicker(std::shared_ptr<TimerState> s) { return Ticker(std::move(s)); }

  const Chan<TimePoint> ch;  // nil for AfterFunc
  const std::function<void()> fn;
  Duration period{0};  // tickers only
  std::shared_ptr<TimerState> self;
};

namespace {

const Chan<TimePoint>& NilTimeChan() {
  static const auto* nil = new Chan<TimePoint>(Chan<TimePoint>::Nil());
  return *nil;
}

Timer StartTimer(Duration d, Clock& clock, Chan<TimePoint> ch, std::function<void()> fn) {
  auto s = std::make_shared<TimerState>(clock, std::move(ch), std::move(fn));
  {
    std::lock_guard lock(Mu());
    s->StartLocked(s, d);
  }
  return TimerState::MakeTimer(std::move(s));
}

}  // namespace
}  // namespace detail

const Chan<TimePoint>& Timer::C() const { return s_ ? s_->ch : detail::NilTimeChan(); }

bool Timer::Stop() {
  if (!s_) return false;
  std::shared_ptr<detail::TimerState> release;
  std::lock_guard lock(detail::Mu());
  return s_->StopLocked(&release);
}

bool Timer::Reset(Duration d) {
  if (!s_) return false;
  std::shared_ptr<detail::TimerState> release;
  std::lock_guard lock(detail::Mu());
  bool pending = s_->StopLocked(&release);
  s_->StartLocked(s_, d);
  return pending;
}

const Chan<TimePoint>& Ticker::C() const { return s_ ? s_->ch : detail::NilTimeChan(); }

void Ticker::Stop() {
  if (!s_) return;
  std::shared_ptr<detail::TimerState> release;
  std::lock_guard lock(detail::Mu());
  s_->StopLocked(&release);
}

void Ticker::Reset(Duration d) {
  if (!s_) return;
  std::shared_ptr<detail::TimerState> release;
  std::lock_guard lock(detail::Mu());
  s_->StopLocked(&release);
  if (d <= Duration::zero()) return;
  s_->period = d;
  s_->StartLocked(s_, d);
}

Timer NewTimer(Duration d, Clock& clock) { return detail::StartTimer(d, clock, Chan<TimePoint>(1), nullptr); }

Timer AfterFunc(Duration d, std::function<void()> fn, Clock& clock) {
  return detail::StartTimer(d, clock, Chan<TimePoint>::Nil(), std::move(fn));
}

Chan<TimePoint> After(Duration d, Clock& clock) { return NewTimer(d, clock).C(); }

Ticker NewTicker(Duration d, Clock& clock) {
  auto s = std::make_shared<detail::TimerState>(clock, Chan<TimePoint>(1), nullptr);
  Ticker t = detail::TimerState::MakeTicker(s);
  t.Reset(d);
  return t;
}

}  // namespace wy
