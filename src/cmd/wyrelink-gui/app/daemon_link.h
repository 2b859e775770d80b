#pragma once

// The connection to the daemon: dials, sends the start command with the
// current preferences, feeds the daemon's notifications to the event loop and
// redials with a growing pause. Preference edits, login and logout, from the
// menu or the window, are applied to the preferences model and go out one at
// a time, in the order of the edits.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/chan.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/executor.h"
#include "cmd/wyrelink-gui/app/prefs_model.h"
#include "ipn/backend_client.h"
#include "ipn/notify.h"
#include "net/conn.h"
#include "types/logger/logger.h"

namespace wy::gui {

// A connection that ends sooner than this counts as a failed attempt for the
// reconnect back-off. A daemon that accepts and drops at once would otherwise
// be redialled in a busy loop; with this bound, connections that count as
// successes come at most about once a second whatever the daemon sends, while
// a connection to a daemon that later restarts has long outlived it.
inline constexpr Duration kMinHealthyConnection = std::chrono::seconds(1);

// What one attempt means for the back-off: an error (a failure, and the pause
// grows) when the dial failed (dialErr) or the connection it made lasted less
// than kMinHealthyConnection; no error (the back-off resets) otherwise.
// lasted is empty when no connection was made.
Error backoffOutcome(const Error& dialErr, std::optional<Duration> lasted);

// Opens the daemon connection.
class DaemonDialer {
 public:
  virtual ~DaemonDialer() = default;
  virtual std::expected<std::unique_ptr<net::Conn>, Error> Dial() = 0;
};

class DaemonLink {
 public:
  // Runs with the model's lock held once an edit's send has its place,
  // unless a newer edit was shown first: the menu follows the edits in order.
  using PrefsShown = std::function<void(const PrefsModel::Locked&, const ipn::Prefs&)>;

  // notifications takes the daemon's notifications (reading waits for the
  // taker), socketConnected each change of the connection (a value not yet
  // taken is replaced).
  DaemonLink(types::logger::Logf logf, PrefsModel& model, DaemonDialer& dialer, Clock& clock,
             Chan<ipn::Notify> notifications, Chan<bool> socketConnected, PrefsShown shown = nullptr);
  ~DaemonLink();

  // Connects and reconnects until ctx ends. The waits of its back-off and
  // the lifetimes of its connections are measured on the link's clock.
  void runBackendClientBackoff(const Context& ctx);
  bool SocketConnected() const { return socketConnected_.load(); }

  // Applies mp to the model and sends the new record; gives the record and
  // whether the edit changed it (an edit that changes nothing sends nothing).
  std::pair<ipn::Prefs, bool> EditPrefs(const ipn::MaskedPrefs& mp);
  // Clears the logged-out mark and asks for an interactive login, whose
  // login address is then to be opened.
  void StartLogin();
  // Logs out; with loginDifferent, asks for a fresh interactive login
  // instead.
  void Logout(bool loginDifferent);
  // Whether a login asked for the next login address to be opened; cleared
  // by the reading, so one login opens the browser once.
  bool TakeAuthWaiting() { return authWaiting_.exchange(false); }

 private:
  // Sends the record of edit seq unless a newer record went out first.
  void sendPrefsLocked(const PrefsModel::Locked&, uint64_t seq, std::shared_ptr<const ipn::Prefs> p);
  // One attempt; lasted is set to how long the connection lasted when one
  // was made.
  Error runBackendClient(const Context& ctx, std::optional<Duration>& lasted);
  Error pump(const Context& ctx, ipn::BackendClient& bc, net::Conn& conn);
  void notifySocketConnected(bool connected);
  void sendPrefsInOrder(uint64_t seq, const std::shared_ptr<const ipn::Prefs>& p);
  // A command for the current connection, if any, in the order asked.
  void post(std::function<void(ipn::BackendClient&)> command);

  types::logger::Logf logf_;
  PrefsModel& model_;
  DaemonDialer& dialer_;
  Clock& clock_;
  Chan<ipn::Notify> notifications_;
  Chan<bool> socketConnectedChan_;
  PrefsShown shown_;
  std::atomic<bool> socketConnected_{false};
  std::atomic<bool> authWaiting_{false};
  std::atomic<std::shared_ptr<ipn::BackendClient>> bc_;

  // Guarded by the model's lock: the newest edit sent (by a preference
  // command or a connection's start command) and the newest shown.
  uint64_t prefsSent_ = 0;
  uint64_t prefsShown_ = 0;

  // Daemon sends whose order is decided under the model's lock but whose
  // writes happen outside it, so that a daemon that stops reading cannot
  // stall everything that needs the lock. A turn is taken under the lock;
  // Run waits for the turns before it. Every turn taken must be run.
  class sendTurns {
   public:
    uint64_t Take();
    void Run(uint64_t turn, const std::function<void()>& send);

   private:
    std::mutex mu_;
    std::condition_variable cv_;
    uint64_t next_ = 0;
    uint64_t serving_ = 0;
  };
  sendTurns turns_;
  // Preference, login and logout commands, one at a time in the order asked.
  Executor sender_{"daemon commands", 1};
};

}  // namespace wy::gui
