#include "safesocket/safesocket.h"

#include <thread>

#include "base/strings.h"

namespace wy::safesocket {
namespace {

using namespace std::chrono_literals;

constexpr auto kRetryPause = 250ms;
constexpr auto kAlwaysPatient = 2s;
constexpr auto kNeverPatient = 5s;
constexpr std::string_view kDaemonNamePrefix = "wyrelink";

// Fixed when the program starts: the patience is measured from here.
const detail::Clock::time_point kProcessStart = detail::Clock::now();

}  // namespace

namespace detail {

connectEnv defaultEnv() {
  return connectEnv{
      .processStart = kProcessStart,
      .now = [] { return Clock::now(); },
      .listProcesses = [] { return processNames(); },
      .sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
      .dial = [](uint16_t port) { return net::DialTCP("127.0.0.1", port); },
  };
}

bool daemonStillStarting(const connectEnv& env) {
  auto age = env.now() - env.processStart;
  if (age < kAlwaysPatient) return true;
  if (age > kNeverPatient) return false;
  auto names = env.listProcesses();
  if (!names) return false;
  for (const auto& n : *names) {
    if (ToLower(n).starts_with(kDaemonNamePrefix)) return true;
  }
  return false;
}

std::expected<std::unique_ptr<net::Conn>, Error> connect(const ConnectionStrategy& s, const connectEnv& env) {
  for (;;) {
    auto c = env.dial(s.port);
    if (c || !daemonStillStarting(env)) return c;
    env.sleep(std::chrono::duration_cast<std::chrono::milliseconds>(kRetryPause));
  }
}

}  // namespace detail

std::expected<std::unique_ptr<net::Conn>, Error> Connect(const ConnectionStrategy& s) {
  return detail::connect(s, detail::defaultEnv());
}

}  // namespace wy::safesocket
