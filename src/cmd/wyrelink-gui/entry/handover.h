#pragma once

// What a later start of the program does while another tray process holds
// the instance lock: ask that process, over its control channel, to show its
// window. The first process may have no listener (it shows a start-up error,
// it died, or its pid file is being written), so the attempts are bounded,
// and once the lock is free the later start runs as the tray itself.

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace wy::gui {

enum class HandOver {
  kSent,      // the running instance got the request
  kGaveUp,    // nobody listened in time
  kNoPid,     // no pid file: run as a tray without the lock
  kLockFree,  // the lock is ours now: run as the tray
};

struct HandOverSteps {
  // Tries the instance lock once; true when it is ours now.
  std::function<bool()> tryLock;
  std::function<std::expected<std::string, Error>()> readPid;
  // One attempt to deliver the request on the named channel, without waiting
  // for the channel to appear.
  std::function<Error(std::string_view name)> send;
  // The wait between attempts (100 ms).
  std::function<void()> pause;
  int attempts = 100;
};

HandOver handOver(const HandOverSteps& steps);

}  // namespace wy::gui
