#include "cmd/wyrelink-gui/entry/handover.h"

#include <algorithm>

#include "base/stdlog.h"
#include "cmd/wyrelink-gui/app/window_link.h"

namespace wy::gui {

namespace {

// A pid file caught while it is written may be empty or cut short.
bool looksLikePid(std::string_view s) {
  return !s.empty() && s.size() <= 10 &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

HandOver handOver(const HandOverSteps& steps) {
  Error last;
  std::string logged;
  for (int attempt = 0; attempt < steps.attempts; attempt++) {
    if (attempt > 0) {
      steps.pause();
      if (steps.tryLock()) return HandOver::kLockFree;
    }
    auto pid = steps.readPid();
    if (!pid) return HandOver::kNoPid;
    if (!looksLikePid(*pid)) {
      last = Errorf("pid file holds %q, not a process id", *pid);
      continue;
    }
    std::string name = ControlChannelName(*pid);
    if (name != logged) {
      stdlog::Printf("send gui event %s, invoked=yes", name);
      logged = name;
    }
    last = steps.send(name);
    if (!last) return HandOver::kSent;
  }
  stdlog::Printf("fifoSendEvent invoke error: %v", last);
  return HandOver::kGaveUp;
}

}  // namespace wy::gui
