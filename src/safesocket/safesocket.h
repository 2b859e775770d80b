#pragma once

// The connection to the daemon's loopback endpoint, with patience while the
// daemon may still be starting (at logon both start together).

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "net/conn.h"

namespace wy::safesocket {

inline constexpr uint16_t kDaemonPort = 48913;

struct ConnectionStrategy {
  std::string path;  // unused on this platform's TCP endpoint
  uint16_t port = kDaemonPort;
  bool fallback = false;  // unused
};

// Opens a TCP connection to 127.0.0.1 on the strategy's port, retrying every
// 250 ms while the daemon counts as still starting.
std::expected<std::unique_ptr<net::Conn>, Error> Connect(const ConnectionStrategy& s);

// The port and token of a discoverable daemon. No discovery exists on these
// platforms: Windows answers "no token on windows", Linux "no token discovery".
struct PortAndToken {
  uint16_t port;
  std::string token;
};
std::expected<PortAndToken, Error> LocalTCPPortAndToken();

// The executable file names of the running processes (for the still-starting rule).
std::expected<std::vector<std::string>, Error> processNames();

namespace detail {

using Clock = std::chrono::steady_clock;

// What Connect depends on, replaceable in tests.
struct connectEnv {
  Clock::time_point processStart;
  std::function<Clock::time_point()> now;
  std::function<std::expected<std::vector<std::string>, Error>()> listProcesses;
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<std::expected<std::unique_ptr<net::Conn>, Error>(uint16_t port)> dial;
};
connectEnv defaultEnv();
std::expected<std::unique_ptr<net::Conn>, Error> connect(const ConnectionStrategy& s, const connectEnv& env);
// Under 2 s always; over 5 s never; in between while a "wyrelink…" process runs.
bool daemonStillStarting(const connectEnv& env);

}  // namespace detail
}  // namespace wy::safesocket
