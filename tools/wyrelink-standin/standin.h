#pragma once

// A stand-in for the daemon: one loopback TCP port that speaks the framed
// message protocol (start, login, preferences, states, a synthetic network
// map) and the HTTP local API (status, login pages, CONNECT tunnels). The
// executable wraps it; tests can also run it in-process.

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "ipn/masked_prefs.h"

namespace wy::tools::standin {

inline constexpr uint16_t kDefaultPort = 48913;

struct Options {
  uint16_t port = kDefaultPort;  // 0 picks a free port
  int peers = 20;
  std::string version;     // the Version of every notification; empty: this program's own
  std::string errMessage;  // sent as an ErrMessage notification after each Start
  int dropAfter = 0;       // close a message connection after this many notifications (0: never)
  Duration refuseFor{};    // keep the port closed this long before listening
  int statusCode = 200;    // the local API's status answer: 200, 403 or 500
  Duration slowStart{};    // pause before the first notification after a Start
  std::string loginUser = "user@example.com";  // login name of a completed login
  int churn = 0;  // maps sent after Running, each with a tenth of the devices replaced
  Duration churnEvery = std::chrono::milliseconds(200);  // the pause before each of them
  // Names that CONNECT tunnels resolve here, as the daemon's own name service
  // would, before asking the system's: name -> IP address.
  std::map<std::string, std::string> hosts;
};

struct Args {
  Options opts;
  bool help = false;
};

// The command line without the program's name. Errors name the bad option.
std::expected<Args, Error> ParseArgs(std::span<const std::string> args);
// The --help text.
std::string Usage();

// Receives each log line (no line end); called from any task, one call at a time.
using LineFn = std::function<void(std::string_view line)>;

class Standin {
 public:
  Standin(Options opts, LineFn out);
  // Close.
  ~Standin();
  Standin(const Standin&) = delete;
  Standin& operator=(const Standin&) = delete;

  // Waits out refuseFor (ctx ending cuts it short and is returned), opens the
  // port, logs "listening on 127.0.0.1:<port>" and serves on tasks of its own.
  Error Start(const Context& ctx);
  // The listening port, once started.
  uint16_t Port() const;
  // Changes dropAfter while running (0: keep connections). A message
  // connection that has already sent n notifications is closed at once.
  void SetDropAfter(int n);
  // Changes the daemon's preferences as another client of it would: every
  // front end hears of the new record.
  void EditPrefs(const ipn::MaskedPrefs& edit);
  // Stops listening, ends every connection and waits for their tasks.
  void Close();

  struct impl;

 private:
  std::unique_ptr<impl> p_;
};

}  // namespace wy::tools::standin
