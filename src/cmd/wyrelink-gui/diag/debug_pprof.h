#pragma once

// The diagnostics listener: a loopback HTTP server whose only pages are under
// "/debug/pprof/" and report what this runtime really knows: the command line,
// the running tasks and the memory figures.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "net/conn.h"

namespace wy::gui {

inline constexpr uint16_t kDebugPortTray = 6060;
inline constexpr uint16_t kDebugPortCommand = 6061;

// Any local process can connect, so the listener bounds what a connection
// may cost: a few are served at once on a few workers (the rest wait in the
// listen backlog), and one that does not send its request, or does not take
// the answer, in time is dropped.
struct DebugLimits {
  size_t maxConns = 4;
  std::chrono::milliseconds readTimeout{5000};   // for the whole request head
  std::chrono::milliseconds writeTimeout{5000};  // for the whole answer
};

// Serves on 127.0.0.1:port until the listener fails; returns that failure.
Error serveDebug(uint16_t port, std::vector<std::string> cmdline);
// Serves on an open listener (tests pass one on a free port, and limits of
// their own). Returns once the listener fails and the connections in hand
// have ended.
Error serveDebugOn(net::Listener& ln, std::vector<std::string> cmdline, DebugLimits limits = {});

// Starts serveDebug as a background task that logs its failure.
void startDebugListener(uint16_t port, std::vector<std::string> cmdline);

}  // namespace wy::gui
