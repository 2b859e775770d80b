#pragma once

// The diagnostics listener: a loopback HTTP server whose only pages are under
// "/debug/pprof/" and report what this runtime really knows: the command line,
// the running tasks and the memory figures.

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.h"
#include "net/conn.h"

namespace wy::gui {

inline constexpr uint16_t kDebugPortTray = 6060;
inline constexpr uint16_t kDebugPortCommand = 6061;

// Serves on 127.0.0.1:port until the listener fails; returns that failure.
Error serveDebug(uint16_t port, std::vector<std::string> cmdline);
// Serves on an open listener (tests pass one on a free port).
Error serveDebugOn(net::Listener& ln, std::vector<std::string> cmdline);

// Starts serveDebug as a background task that logs its failure.
void startDebugListener(uint16_t port, std::vector<std::string> cmdline);

}  // namespace wy::gui
