// The daemon connection loop and the preferences of the application object.

#include "base/select.h"
#include "base/stdlog.h"
#include "base/task.h"
#include "cmd/wyrelink-gui/app.h"
#include "ipn/message.h"
#include "ipn/store/store.h"
#include "logtail/backoff/backoff.h"

namespace wy::gui {

namespace {

constexpr std::string_view kPrefsKey = "_prefs";

// A first start asks the daemon to connect.
ipn::Prefs firstStartPrefs() {
  ipn::Prefs p;
  p.RouteAll = true;
  p.AllowSingleHosts = true;
  p.CorpDNS = true;
  p.WantRunning = true;
  p.NetfilterMode = ipn::preftype::NetfilterMode::On;
  return p;
}

}  // namespace

void App::runBackendClientBackoff(const Context& ctx) {
  logtail::backoff::Backoff bo("runBackendClientBackoff", types::logger::StdLogf(), std::chrono::seconds(5),
                               *env_.clock);
  while (!ctx.Err()) {
    Error err = runBackendClient(ctx);
    if (err) logf("runBackendClient: %s", err);
    bo.BackOff(ctx, err);
  }
}

Error App::runBackendClient(const Context& ctx) {
  struct Disconnected {
    App* app;
    ~Disconnected() { app->notifySocketConnected(false); }
  } disconnected{this};

  auto dialed = env_.connect();
  if (!dialed) return dialed.error();
  std::shared_ptr<net::Conn> conn = std::move(*dialed);
  notifySocketConnected(true);

  auto client = std::make_shared<ipn::BackendClient>(
      types::logger::StdLogf(),
      // A failed write shows up as a failed read in pump.
      [conn](std::string_view msg) { (void)ipn::WriteMsg(*conn, msg); },
      // One place in the queue: reading waits for the event loop.
      [this, ctx](ipn::Notify n) { (void)notifications.Send(ctx, std::move(n)); });

  // The start command carries every edit made so far and takes its place
  // among the preference sends under pmut: an edit after this point goes out
  // after it, and pending sends of older records skip.
  ipn::Options opts;
  uint64_t turn;
  {
    std::lock_guard l(pmut);
    bc.store(client);
    if (prefs) opts.Prefs = *prefs;
    prefsSent_ = prefsSeq_;
    turn = turns_.Take();
  }
  if (env_.beforeStartSent) env_.beforeStartSent();
  turns_.Run(turn, [&] { client->Start(opts); });

  if (Error err = pump(ctx, *client, *conn)) logf("pump error: %s", err);
  return {};
}

Error App::pump(const Context& ctx, ipn::BackendClient& client, net::Conn& conn) {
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

void App::notifySocketConnected(bool connected) {
  // A value the event loop has not taken yet is replaced by the newer one.
  (void)socketConnectedChan.TryRecv();
  socketConnected.store(connected);
  (void)socketConnectedChan.TrySend(connected);
}

Error App::loadPrefs() {
  auto b = store->ReadState(std::string(kPrefsKey));
  if (!b) {
    if (Is(b.error(), ipn::ErrStateNotExist)) {
      std::lock_guard l(pmut);
      prefs = std::make_shared<const ipn::Prefs>(firstStartPrefs());
      return {};
    }
    return Errorf("loading prefs: store.ReadState(%q): %v", kPrefsKey, b.error());
  }
  auto [p, err] = ipn::PrefsFromBytes(*b);
  {
    std::lock_guard l(pmut);
    prefs = std::make_shared<const ipn::Prefs>(std::move(p));
  }
  if (err) {
    logf("using prefs for %q", kPrefsKey);
    return Errorf("PrefsFromBytes: %v", err);
  }
  return {};
}

Error App::savePrefsLocked() {
  return store->WriteState(std::string(kPrefsKey), prefs ? prefs->ToBytes() : ipn::Prefs{}.ToBytes());
}

Error App::SetPrefsLocked(const ipn::Prefs& p) {
  if (prefs && prefs->Equals(p)) return {};
  prefs = std::make_shared<const ipn::Prefs>(p.Clone());
  return savePrefsLocked();
}

Error App::SetPrefs(const ipn::Prefs& p) {
  std::lock_guard l(pmut);
  return SetPrefsLocked(p);
}

std::pair<ipn::Prefs, bool> App::EditPrefs(const Context&, const ipn::MaskedPrefs& mp) {
  std::lock_guard l(pmut);
  ipn::Prefs old = prefs ? prefs->Clone() : ipn::Prefs{};
  ipn::Prefs p = old.Clone();
  ipn::ApplyEdits(p, mp);
  if (p.Equals(old)) return {std::move(old), false};

  auto np = std::make_shared<const ipn::Prefs>(p.Clone());
  prefs = np;
  if (Error err = savePrefsLocked()) logf("editPrefs savePrefsLocked error: %s", err);
  stdlog::Printf("update prefs pretty: %s", p.Pretty());
  AppEventNotify ev;
  ev.Notify.Prefs = p.Clone();
  publishLocked(ev);
  uint64_t seq = ++prefsSeq_;
  sender_.Post([this, seq, np] { sendPrefsInOrder(seq, np); });
  return {std::move(p), true};
}

void App::sendPrefsInOrder(uint64_t seq, std::shared_ptr<const ipn::Prefs> p) {
  std::shared_ptr<ipn::BackendClient> client;
  std::optional<uint64_t> turn;
  {
    std::lock_guard l(pmut);
    // A newer record has gone out already; sending this one would undo it.
    if (seq > prefsSent_) {
      prefsSent_ = seq;
      client = bc.load();
      if (client) turn = turns_.Take();
    }
    if (seq > prefsShown_) {
      prefsShown_ = seq;
      if (tray) tray->SetPrefs(*p);
    }
  }
  if (turn) turns_.Run(*turn, [&] { client->SetPrefs(*p); });
}

uint64_t App::sendTurns::Take() {
  std::lock_guard l(mu_);
  return next_++;
}

void App::sendTurns::Run(uint64_t turn, const std::function<void()>& send) {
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

void App::StartLogin(const Context& ctx) {
  ipn::MaskedPrefs mp;
  mp.Prefs.LoggedOut = false;
  mp.LoggedOutSet = true;
  EditPrefs(ctx, mp);
  authWaiting.store(true);
  sender_.Post([this] {
    if (auto client = bc.load()) client->StartLoginInteractive();
  });
}

void App::Logout(const Context&, bool loginDifferent) {
  if (loginDifferent) {
    authWaiting.store(true);
    sender_.Post([this] {
      if (auto client = bc.load()) client->StartLoginInteractive();
    });
  } else {
    sender_.Post([this] {
      if (auto client = bc.load()) client->Logout();
    });
  }
}

}  // namespace wy::gui
