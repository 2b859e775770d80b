#include "cmd/wyrelink-gui/app/daemon_link.h"

#include <thread>
#include <variant>

#include "base/select.h"
#include "ipn/message.h"
#include "logtail/backoff/backoff.h"

namespace wy::gui {

DaemonLink::DaemonLink(types::logger::Logf logf, PrefsModel& model, DaemonDialer& dialer, Clock& clock,
                       Chan<ipn::Notify> notifications, Chan<bool> socketConnected, PrefsShown shown)
    : logf_(std::move(logf)),
      model_(model),
      dialer_(dialer),
      clock_(clock),
      notifications_(std::move(notifications)),
      socketConnectedChan_(std::move(socketConnected)),
      shown_(std::move(shown)) {}

DaemonLink::~DaemonLink() { sender_.Close(); }

Error backoffOutcome(const Error& dialErr, std::optional<Duration> lasted) {
  if (dialErr) return dialErr;
  if (lasted && *lasted < kMinHealthyConnection) {
    return Errorf("connection lost after %d msec",
                  std::chrono::duration_cast<std::chrono::milliseconds>(*lasted).count());
  }
  return {};
}

void DaemonLink::runBackendClientBackoff(const Context& ctx) {
  // The pause lines go through the link's log function, which limits each
  // format: a daemon that keeps dropping the tray must not flood the log.
  logtail::backoff::Backoff bo("runBackendClientBackoff", logf_, std::chrono::seconds(5), clock_);
  while (!ctx.Err()) {
    std::optional<Duration> lasted;
    Error err = runBackendClient(ctx, lasted);
    if (err) logf_("runBackendClient: %s", err);
    bo.BackOff(ctx, backoffOutcome(err, lasted));
  }
}

Error DaemonLink::runBackendClient(const Context& ctx, std::optional<Duration>& lasted) {
  struct Disconnected {
    DaemonLink* link;
    ~Disconnected() { link->notifySocketConnected(false); }
  } disconnected{this};

  auto dialed = dialer_.Dial();
  if (!dialed) return dialed.error();
  std::shared_ptr<net::Conn> conn = std::move(*dialed);
  const TimePoint connectedAt = clock_.Now();
  notifySocketConnected(true);

  auto client = std::make_shared<ipn::BackendClient>(
      logf_,
      // A failed write shows up as a failed read in pump.
      [conn](std::string_view msg) { (void)ipn::WriteMsg(*conn, msg); },
      // One place in the queue: reading waits for the event loop.
      [this, ctx](ipn::Notify n) { (void)notifications_.Send(ctx, std::move(n)); });

  // The start command carries every edit made so far and takes its place
  // among the preference sends under the model's lock: an edit after this
  // point goes out after it, and pending sends of older records skip.
  ipn::Options opts;
  uint64_t turn;
  model_.RunAtLocked([&](const PrefsModel::Locked& l) {
    bc_.store(client);
    if (auto p = model_.PrefsLocked(l)) opts.Prefs = *p;
    prefsSent_ = model_.EditSeqLocked(l);
    turn = turns_.Take();
  });
  turns_.Run(turn, [&] { client->Start(opts); });

  if (Error err = pump(ctx, *client, *conn)) logf_("pump error: %s", err);
  lasted = clock_.Now() - connectedAt;
  return {};
}

Error DaemonLink::pump(const Context& ctx, ipn::BackendClient& client, net::Conn& conn) {
  // A blocked read ends when the connection is closed: close it when the
  // context ends, and in any case on return.
  Chan<std::monostate> done;
  std::jthread closer([&conn, ctx, done] {
    Select(RecvCase(done), DoneCase(ctx));
    conn.Close();
  });
  struct Closing {
    Chan<std::monostate>& done;
    ~Closing() { done.Close(); }
  } closing{done};

  while (!ctx.Err()) {
    auto msg = ipn::ReadMsg(conn);
    if (!msg) {
      if (ctx.Err()) return ctx.Err();
      if (Is(msg.error(), ErrEOF) || Is(msg.error(), ErrClosed)) {
        return Errorf("%w (wyrelink stopped running?)", msg.error());
      }
      return msg.error();
    }
    client.GotNotifyMsg(*msg);
  }
  return ctx.Err();
}

void DaemonLink::notifySocketConnected(bool connected) {
  // A value the event loop has not taken yet is replaced by the newer one.
  (void)socketConnectedChan_.TryRecv();
  socketConnected_.store(connected);
  (void)socketConnectedChan_.TrySend(connected);
}

std::pair<ipn::Prefs, bool> DaemonLink::EditPrefs(const ipn::MaskedPrefs& mp) {
  std::pair<ipn::Prefs, bool> result;
  model_.RunAtLocked([&](const PrefsModel::Locked& l) {
    auto edit = model_.EditLocked(l, mp);
    if (!edit) {
      auto p = model_.PrefsLocked(l);
      result = {p ? p->Clone() : ipn::Prefs{}, false};
      return;
    }
    result = {edit->prefs->Clone(), true};
    sendPrefsLocked(l, edit->seq, edit->prefs);
  });
  return result;
}

void DaemonLink::sendPrefsLocked(const PrefsModel::Locked&, uint64_t seq,
                                 std::shared_ptr<const ipn::Prefs> p) {
  sender_.Post([this, seq, p = std::move(p)] { sendPrefsInOrder(seq, p); });
}

void DaemonLink::sendPrefsInOrder(uint64_t seq, const std::shared_ptr<const ipn::Prefs>& p) {
  std::shared_ptr<ipn::BackendClient> client;
  std::optional<uint64_t> turn;
  model_.RunAtLocked([&](const PrefsModel::Locked& l) {
    // A newer record has gone out already; sending this one would undo it.
    if (seq > prefsSent_) {
      prefsSent_ = seq;
      client = bc_.load();
      if (client) turn = turns_.Take();
    }
    if (seq > prefsShown_) {
      prefsShown_ = seq;
      if (shown_) shown_(l, *p);
    }
  });
  if (turn) turns_.Run(*turn, [&] { client->SetPrefs(*p); });
}

void DaemonLink::post(std::function<void(ipn::BackendClient&)> command) {
  sender_.Post([this, command = std::move(command)] {
    if (auto client = bc_.load()) command(*client);
  });
}

void DaemonLink::StartLogin() {
  ipn::MaskedPrefs mp;
  mp.Prefs.LoggedOut = false;
  mp.LoggedOutSet = true;
  EditPrefs(mp);
  authWaiting_.store(true);
  post([](ipn::BackendClient& c) { c.StartLoginInteractive(); });
}

void DaemonLink::Logout(bool loginDifferent) {
  if (loginDifferent) {
    authWaiting_.store(true);
    post([](ipn::BackendClient& c) { c.StartLoginInteractive(); });
  } else {
    post([](ipn::BackendClient& c) { c.Logout(); });
  }
}

uint64_t DaemonLink::sendTurns::Take() {
  std::lock_guard l(mu_);
  return next_++;
}

void DaemonLink::sendTurns::Run(uint64_t turn, const std::function<void()>& send) {
  {
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return serving_ == turn; });
  }
  // The next turn waits until this send is done; a send to a closed
  // connection fails at once, so a lost daemon holds up nobody for long.
  struct Next {
    sendTurns& t;
    ~Next() {
      {
        std::lock_guard l(t.mu_);
        t.serving_++;
      }
      t.cv_.notify_all();
    }
  } next{*this};
  send();
}

}  // namespace wy::gui
