#pragma once

// Test helper: collects what the standard logger prints while it lives.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/io.h"
#include "base/stdlog.h"

namespace wy::testing {

class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<Sink>()) { stdlog::SetOutput(sink_); }
  ~LogCapture() { stdlog::SetOutput(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::string text() const {
    std::lock_guard l(sink_->mu);
    return sink_->text;
  }
  // Waits until the log holds needle (count times); false after the timeout.
  bool WaitFor(std::string_view needle, int count = 1,
               std::chrono::milliseconds timeout = std::chrono::seconds(20)) const {
    std::unique_lock l(sink_->mu);
    return sink_->cv.wait_for(l, timeout, [&] { return Count(sink_->text, needle) >= count; });
  }
  int Count(std::string_view needle) const {
    std::lock_guard l(sink_->mu);
    return Count(sink_->text, needle);
  }
  static int Count(std::string_view hay, std::string_view needle) {
    int n = 0;
    for (size_t at = hay.find(needle); at != std::string_view::npos;
         at = hay.find(needle, at + needle.size()))
      ++n;
    return n;
  }

 private:
  struct Sink : Writer {
    std::expected<size_t, Error> Write(std::string_view p) override {
      {
        std::lock_guard l(mu);
        text.append(p);
      }
      cv.notify_all();
      return p.size();
    }
    mutable std::mutex mu;
    std::condition_variable cv;
    std::string text;
  };
  std::shared_ptr<Sink> sink_;
};

}  // namespace wy::testing
