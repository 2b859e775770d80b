/*
 * Builds each log line and hands it to the current writer in a single Write. The free functions
 * forward to one process-wide Logger, whose Output assembles header, prefix and cleaned message in
 * a reused buffer. One mutex per logger guards its settings, that buffer and the write itself,
 * which keeps lines whole.
 */
#include "base/stdlog.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "base/exit.h"
#include "base/logsafe.h"
#include "base/time.h"

namespace wy {

namespace {

class stderrWriter final : public Writer {
 public:
  std::expected<size_t, Error> Write(std::string_view p) override {
    size_t n = std::fwrite(p.data(), 1, p.size(), stderr);
    std::fflush(stderr);
    if (n != p.size()) return std::unexpected(Error::New("write /dev/stderr: short write"));
    return n;
  }
};

}  // namespace

Writer& Stderr() {
  static stderrWriter w;
  return w;
}

namespace stdlog {
namespace {

Logger& std_() {
  // Built on first use, so logging also works while other static objects are being initialised.
  static Logger l;
  return l;
}

// Zero-pads to width: 7 with width 2 gives "07". A longer number is not cut.
void pad(std::string& b, long v, int width) {
  char tmp[24];
  int n = std::snprintf(tmp, sizeof tmp, "%0*ld", width, v);
  b.append(tmp, static_cast<size_t>(n));
}

void header(std::string& b, int flags, const std::string& prefix) {
  if (!(flags & Lmsgprefix)) b += prefix;
  if (!(flags & (Ldate | Ltime | Lmicroseconds))) return;
  // One clock reading serves both the seconds and the microseconds, so the two parts belong to the
  // same moment.
  auto now = std::chrono::system_clock::now();
  std::time_t secs = std::chrono::system_clock::to_time_t(now);
  std::tm tm = BrokenDownTime(secs, flags & LUTC);
  if (flags & Ldate) {
    pad(b, tm.tm_year + 1900, 4), b += '/', pad(b, tm.tm_mon + 1, 2), b += '/', pad(b, tm.tm_mday, 2),
        b += ' ';
  }
  if (flags & (Ltime | Lmicroseconds)) {
    pad(b, tm.tm_hour, 2), b += ':', pad(b, tm.tm_min, 2), b += ':', pad(b, tm.tm_sec, 2);
    if (flags & Lmicroseconds) {
      auto us =
          std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() % 1000000;
      b += '.', pad(b, static_cast<long>(us), 6);
    }
    b += ' ';
  }
}

}  // namespace

// Waits for a line in progress; after it returns, this logger writes nothing more to the old
// writer.
void Logger::SetOutput(std::shared_ptr<Writer> w) {
  std::lock_guard lock(mu_);
  out_ = std::move(w);
}

void Logger::SetFlags(int flags) {
  std::lock_guard lock(mu_);
  flags_ = flags;
}

int Logger::Flags() {
  std::lock_guard lock(mu_);
  return flags_;
}

void Logger::SetPrefix(std::string prefix) {
  std::lock_guard lock(mu_);
  prefix_ = std::move(prefix);
}

std::string Logger::Prefix() {
  std::lock_guard lock(mu_);
  return prefix_;
}

// The lock is held through the Write, so a writer must not log through this same logger.
void Logger::Output(std::string_view msg) {
  std::lock_guard lock(mu_);
  buf_.clear();
  header(buf_, flags_, prefix_);
  if (flags_ & Lmsgprefix) buf_ += prefix_;
  // The last guard for every destination of the log: no key and no raw
  // control byte, whatever the caller formatted.
  buf_ += SafeLogText(msg);
  // The empty check comes first because back() needs at least one character.
  if (msg.empty() || msg.back() != '\n') buf_ += '\n';
  Writer& w = out_ ? *out_ : Stderr();
  (void)w.Write(buf_);
}

// Reports all of p as written whatever the destination did, since Output drops that result.
std::expected<size_t, Error> Logger::Write(std::string_view p) {
  Output(p);
  return p.size();
}

void SetOutput(std::shared_ptr<Writer> w) { std_().SetOutput(std::move(w)); }
void SetFlags(int flags) { std_().SetFlags(flags); }
int Flags() { return std_().Flags(); }
void SetPrefix(std::string prefix) { std_().SetPrefix(std::move(prefix)); }
std::string Prefix() { return std_().Prefix(); }
void Output(std::string_view msg) { std_().Output(msg); }

void Fatal(std::string_view msg) {
  Output(msg);
  Exit(1);
}

}  // namespace stdlog
}  // namespace wy
