#pragma once

// What a later start of the program does while another tray process holds
// the instance lock: ask that process, over its control channel, to show its
// window. The first process may have no listener (it shows a start-up error,
// it died, or it has not written its pid file yet), so the attempts are bounded,
// and once the lock is free the later start runs as the tray itself.

#include <chrono>
#include <cstdint>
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
  // One attempt to deliver the request on the named channel of process pid,
  // without waiting for the channel to appear.
  std::function<Error(std::string_view name, uint32_t pid)> send;
  // The wait between attempts (100 ms).
  std::function<void()> pause;
  int attempts = 100;
};

HandOver handOver(const HandOverSteps& steps);

// The real send step: opens the channel without waiting, makes sure that the
// process which made it is pid (another user may have made a pipe of that
// name first on Windows), then writes the open request.
Error SendOpenRequest(std::string_view name, uint32_t pid);

}  // namespace wy::gui
