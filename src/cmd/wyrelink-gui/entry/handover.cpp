#include "cmd/wyrelink-gui/entry/handover.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "base/stdlog.h"
#include "cmd/wyrelink-gui/app/window_link.h"
#include "fifo/fifo.h"

namespace wy::gui {

namespace {

// The process id a pid file holds: decimal digits only. An older writer
// rewrote the file in place, so it may be caught empty or cut short.
std::optional<uint32_t> parsePid(std::string_view s) {
  uint32_t pid = 0;
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return {};
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), pid);
  if (ec != std::errc{} || end != s.data() + s.size()) return {};
  return pid;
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
    const auto id = parsePid(*pid);
    if (!id) {
      last = Errorf("pid file holds %q, not a process id", *pid);
      continue;
    }
    std::string name = ControlChannelName(*pid);
    if (name != logged) {
      stdlog::Printf("send gui event %s, invoked=yes", name);
      logged = name;
    }
    last = steps.send(name, *id);
    if (!last) return HandOver::kSent;
  }
  stdlog::Printf("fifoSendEvent invoke error: %v", last);
  return HandOver::kGaveUp;
}

Error SendOpenRequest(std::string_view name, uint32_t pid) {
  auto f = fifo::New(name, fifo::O_CREAT_ | fifo::O_WRONLY_ | fifo::O_NONBLOCK_, 0666);
  if (!f) return f.error();
  if (Error err = (*f)->CheckReader(pid)) {
    (*f)->Close();
    return Errorf("control channel %s: %w", name, err);
  }
  GUIControlEvent ev;
  ev.Invoked = true;
  auto n = (*f)->Write(ev.ToJSON() + "\n");
  (*f)->Close();
  return n ? Error{} : n.error();
}

}  // namespace wy::gui
