/*
 * Runs a fake daemon inside the process: one listener on loopback, a task for each accepted
 * connection, and a choice between HTTP and the framed message protocol made from the first four
 * bytes. Commands, the HTTP login and edits from the embedding program change one shared
 * preferences record, from which the daemon's state is derived and sent to the connected front
 * ends. That shared record, the state, the pending logins and the table of front ends belong to
 * mu, which the methods ending in Locked expect their caller to hold. A separate lock guards the
 * open connections, so that Close can end them while other tasks hold mu. Tasks keep plain
 * pointers to the shared state, so Close must have waited for them before it is destroyed.
 */
#include "tools/wyrelink-standin/standin.h"

#include <map>
#include <mutex>
#include <random>

#include "base/fmt.h"
#include "base/task.h"
#include "base/waitgroup.h"
#include "ipn/command.h"
#include "ipn/ipc_version.h"
#include "ipn/masked_prefs.h"
#include "ipn/message.h"
#include "ipn/notify.h"
#include "net/conn.h"
#include "tools/netmapgen/netmapgen.h"
#include "tools/toolkit/args.h"
#include "tools/wyrelink-standin/standin_internal.h"

namespace wy::tools::standin {

namespace {

constexpr std::string_view kUsage =
    "usage: wyrelink-standin [options]\n"
    "\n"
    "A stand-in for the Wyrelink daemon on 127.0.0.1: the message protocol and the\n"
    "local API on one port, a login, and a synthetic network.\n"
    "\n"
    "  --port N              TCP port (default 48913; 0 picks a free one)\n"
    "  --peers N             peers in the network map (default 20)\n"
    "  --version TEXT        Version of every notification (default: this program's)\n"
    "  --err-message TEXT    send an ErrMessage notification after Start\n"
    "  --drop-after N        close each message connection after N notifications\n"
    "  --refuse-for SECONDS  keep the port closed that long after start\n"
    "  --status-code CODE    local API status answers 403 or 500 instead of 200\n"
    "  --slow-start SECONDS  wait that long before the first notification after Start\n"
    "  --login-user NAME     login name of a completed login (default user@example.com)\n"
    "  --churn N             once running, send N more maps, each with a tenth of the\n"
    "                        devices replaced by new ones (devices leave and arrive)\n"
    "  --churn-every SECONDS pause before each of those maps (default 0.2)\n"
    "  --help                this text\n";

}  // namespace

std::string Usage() { return std::string(kUsage); }

std::expected<Args, Error> ParseArgs(std::span<const std::string> args) {
  // An option listed here needs a branch of its own in the loop below: the final else takes
  // whatever is left to be --login-user.
  static constexpr std::string_view kKnown[] = {
      "--port",        "--peers",      "--version",    "--err-message", "--drop-after", "--refuse-for",
      "--status-code", "--slow-start", "--login-user", "--churn",       "--churn-every"};
  auto split = SplitOptions(args, kKnown);
  if (!split) return std::unexpected(split.error());
  Args a;
  a.help = split->help;
  Options& o = a.opts;
  for (const auto& [opt, v] : split->opts) {
    if (opt == "--port") {
      // The upper bound keeps the cast to uint16_t exact; 65535 is the largest value that type
      // holds.
      auto n = ParseInt(opt, v, 0, 65535);
      if (!n) return std::unexpected(n.error());
      o.port = static_cast<uint16_t>(*n);
    } else if (opt == "--peers") {
      auto n = ParseInt(opt, v, 0, 100000);
      if (!n) return std::unexpected(n.error());
      o.peers = static_cast<int>(*n);
    } else if (opt == "--version") {
      o.version = v;
    } else if (opt == "--err-message") {
      o.errMessage = v;
    } else if (opt == "--drop-after") {
      auto n = ParseInt(opt, v, 0, 1000000000);
      if (!n) return std::unexpected(n.error());
      o.dropAfter = static_cast<int>(*n);
    } else if (opt == "--churn") {
      auto n = ParseInt(opt, v, 0, 1000000);
      if (!n) return std::unexpected(n.error());
      o.churn = static_cast<int>(*n);
    } else if (opt == "--refuse-for" || opt == "--slow-start" || opt == "--churn-every") {
      auto d = ParseSeconds(opt, v);
      if (!d) return std::unexpected(d.error());
      (opt == "--refuse-for" ? o.refuseFor : opt == "--slow-start" ? o.slowStart : o.churnEvery) = *d;
    } else if (opt == "--status-code") {
      auto n = ParseInt(opt, v, 0, 999);
      // n is tested before it is read. Text that is no number and a number such as 404 both get
      // the same message, which names the three accepted codes.
      if (!n || (*n != 200 && *n != 403 && *n != 500)) {
        return std::unexpected(Errorf("invalid value %q for --status-code: want 200, 403 or 500", v));
      }
      o.statusCode = static_cast<int>(*n);
    } else {
      if (v.empty()) return std::unexpected(Error::New("--login-user must not be empty"));
      o.loginUser = v;
    }
  }
  return a;
}

// ---- the daemon's state and the message protocol ----

Standin::impl::impl(Options o, LineFn out) : opts(std::move(o)), logLine(std::move(out)) {
  // Must come before the map is encoded below, because the version becomes part of the stored
  // message. An empty --version therefore means the program's own version too.
  if (opts.version.empty()) opts.version = ipn::IPCVersion();
  netmapgen::Options g;
  g.peers = opts.peers;
  netMap = std::make_shared<const types::netmap::NetworkMap>(netmapgen::Generate(g));
  ipn::Notify n;
  n.Version = opts.version;
  n.NetMap = netMap;
  // The map is encoded once and the same bytes are sent to every front end, since encoding a map
  // of up to 100000 peers for each send would be costly. Changing opts.version later would leave
  // this message with the old one.
  netMapMsg = ipn::EncodeNotify(n);
  prefs = ipn::DecodeDefaultPrefs();
  // Ends when Close calls cancelLife; the slow start and the pauses between churned maps wait on
  // contexts derived from it.
  std::tie(life, cancelLife) = WithCancel(Background());
}

// Serializes the calls to the callback, as LineFn promises. Many callers hold mu at this point, so
// a callback that calls EditPrefs or SetDropAfter would deadlock.
void Standin::impl::log(std::string_view line) {
  std::lock_guard lock(logMu);
  logLine(line);
}

// Ids count up from 1 and are not reused. Accepted connections and the targets of CONNECT tunnels
// draw from the same sequence.
int Standin::impl::track(std::shared_ptr<net::Conn> c) {
  std::lock_guard lock(connMu);
  const int id = ++lastConnID;
  open[id] = std::move(c);
  // Close goes through the open connections once. One that arrives after that has to be closed
  // here, or its task could block in a read and keep Close waiting.
  if (closing) open[id]->Close();
  return id;
}

void Standin::impl::untrack(int id) {
  std::lock_guard lock(connMu);
  open.erase(id);
}

bool Standin::impl::hasIdentity(const ipn::Prefs& p) {
  return p.Persist && !p.Persist->LoginName.empty() && !p.LoggedOut;
}

// The login outranks the wish to run: WantRunning=true without a login name still gives
// NeedsLogin, and only with an identity does WantRunning choose between Running and Stopped.
ipn::State Standin::impl::targetStateLocked() const {
  if (!hasIdentity(prefs)) return ipn::State::NeedsLogin;
  return prefs.WantRunning ? ipn::State::Running : ipn::State::Stopped;
}

void Standin::impl::sendLocked(frontEnd& f, const ipn::Notify& n) {
  sendRawLocked(f, ipn::EncodeNotify(n), n.String());
}

// msg is what goes over the wire, text is only for the log. After a failed write the front end is
// marked gone and stays in fronts, because this often runs inside broadcastLocked, where erasing
// it would invalidate the loop's iterator; serveMessages removes it when its reading ends.
void Standin::impl::sendRawLocked(frontEnd& f, std::string_view msg, std::string_view text) {
  if (f.gone) return;
  if (Error err = ipn::WriteMsg(*f.conn, msg)) {
    log(Sprintf("conn %d: write: %v", f.id, err));
    f.gone = true;
    f.conn->Close();
    return;
  }
  log(Sprintf("notify %d: %s", f.id, text));
  // Counts only notifications that were written. With dropAfter 2, a Start is answered with the
  // preferences and the state, and the connection closes right after the second.
  ++f.sent;
  dropIfDueLocked(f);
}

void Standin::impl::dropIfDueLocked(frontEnd& f) {
  // The count may already be past the limit, not just at it, when SetDropAfter lowers it on a live
  // connection; hence a comparison rather than a test for equality.
  if (f.gone || opts.dropAfter <= 0 || f.sent < opts.dropAfter) return;
  log(Sprintf("conn %d: dropped after %d notifications", f.id, f.sent));
  f.gone = true;
  f.conn->Close();
}

ipn::Notify Standin::impl::notify() const {
  ipn::Notify n;
  n.Version = opts.version;
  return n;
}

// Running is sent as four notifications: Starting, the map, Running and the map again. Each one
// counts toward dropAfter, so a limit of 2 cuts the connection before Running is seen.
void Standin::impl::sendStateLocked(frontEnd& f, ipn::State s) {
  auto n = notify();
  if (s == ipn::State::Running) {
    n.State = ipn::State::Starting;
    sendLocked(f, n);
    sendRawLocked(f, netMapMsg, "Notify{NetMap{...}}");
  }
  n.State = s;
  sendLocked(f, n);
  // Like a real daemon, which sends the map again once peers' endpoints are
  // known: the menu lists devices only from a map that arrives while running.
  if (s == ipn::State::Running) sendRawLocked(f, netMapMsg, "Notify{NetMap{...}}");
  // The flag limits each front end to one churn task, however often it returns to Running. The
  // task gets the id and not a reference, because the front end may be gone by the time a pause
  // ends.
  if (s == ipn::State::Running && opts.churn > 0 && !f.churning) {
    f.churning = true;
    go("standin churn", [this, id = f.id] { churnMaps(id); });
  }
}

// Maps in which a tenth of the devices, a different tenth each time, are
// replaced by devices never seen before.
void Standin::impl::churnMaps(int id) {
  // 20 peers give a step of 2, and 5 peers give 5 / 10 = 0, raised to 1. With no peers the step is
  // 1 too, but the k < n test below then stops the loop before the remainder by n is taken.
  const size_t n = netMap->Peers.size(), step = std::max<size_t>(n / 10, 1);
  for (int round = 1; round <= opts.churn; round++) {
    auto [wait, cancel] = WithTimeout(life, opts.churnEvery);
    // Ends either when the pause is over or when Close cancels life; the check of life.Err() below
    // tells the two apart.
    wait.Done().Wait();
    cancel();
    if (life.Err()) return;
    // Each round starts from the original map, so replacements do not pile up: a device replaced
    // in one round is back in the next unless its turn has come again.
    types::netmap::NetworkMap nm = *netMap;
    for (size_t k = 0; k < step && k < n; k++) {
      // With 20 peers and a step of 2, round 1 replaces indexes 2 and 3, round 2 replaces 4 and 5,
      // and round 10 wraps around to 0 and 1.
      knotcfg::Node& p = nm.Peers[(static_cast<size_t>(round) * step + k) % n];
      p.ComputedName = Sprintf("churn-%d-%d", round, static_cast<int>(k));
      p.Name = p.ComputedName + "." + p.Name;
      p.StableID = Sprintf("churn%d-%d", round, static_cast<int>(k));
    }
    ipn::Notify note = notify();
    note.NetMap = std::make_shared<const types::netmap::NetworkMap>(std::move(nm));
    // Encoded before mu is taken, so that a large map does not hold up the other connections.
    std::string msg = ipn::EncodeNotify(note);
    std::lock_guard lock(mu);
    auto it = fronts.find(id);
    if (it == fronts.end() || it->second->gone) return;
    sendRawLocked(*it->second, msg, Sprintf("Notify{NetMap{churn %d of %d}}", round, opts.churn));
  }
}

void Standin::impl::sendPrefsLocked(frontEnd& f) {
  auto n = notify();
  n.Prefs = prefs;
  sendLocked(f, n);
}

// Stores the record without telling anyone; the callers send it. A record with LoggedOut set is
// taken as it is, so a front end can still drop the login on purpose.
void Standin::impl::setPrefsLocked(ipn::Prefs p) {
  // A front end that does not know the login yet must not undo it.
  if (!p.LoggedOut && !(p.Persist && !p.Persist->LoginName.empty()) && hasIdentity(prefs)) {
    p.Persist = prefs.Persist;
  }
  prefs = std::move(p);
}

// fn must not add or remove front ends, since the loop is walking the map.
void Standin::impl::broadcastLocked(const std::function<void(frontEnd&)>& fn) {
  for (auto& [id, f] : fronts) fn(*f);
}

// Sends nothing when the derived state is unchanged. Picking another exit node while Running
// therefore brings the new preferences only, not another round of Starting, map and Running.
void Standin::impl::settleLocked() {
  const ipn::State to = targetStateLocked();
  if (to == state) return;
  state = to;
  broadcastLocked([&](frontEnd& f) { sendStateLocked(f, to); });
}

void Standin::impl::changePrefsLocked(ipn::Prefs p) {
  setPrefsLocked(std::move(p));
  broadcastLocked([&](frontEnd& f) { sendPrefsLocked(f); });
  settleLocked();
}

void Standin::impl::finishLoginLocked() {
  // Drops every pending token, not just the one used: when several login addresses were handed
  // out, the first to complete makes the others unknown.
  loginTokens.clear();
  authURL.clear();
  ipn::Persist per;
  per.Provider = "standin";
  per.LoginName = opts.loginUser;
  prefs.Persist = per;
  prefs.LoggedOut = false;
  prefs.WantRunning = true;  // a completed login connects, as the real daemon does
  log(Sprintf("login: finished for %q", opts.loginUser));
  auto n = notify();
  n.LoginFinished = ipn::Empty{};
  // Front ends see the finished login first, then the preferences that carry the login name, and
  // the state last. Both broadcasts come before settleLocked, which sends the states.
  broadcastLocked([&](frontEnd& f) { sendLocked(f, n); });
  broadcastLocked([&](frontEnd& f) { sendPrefsLocked(f); });
  settleLocked();
}

std::string Standin::impl::prefsSummary(const ipn::Prefs& p) {
  std::string routes;
  if (p.AdvertiseRoutes) {
    // No route list and an empty one both print as AdvertiseRoutes=[].
    for (const auto& r : *p.AdvertiseRoutes) routes += (routes.empty() ? "" : ",") + r;
  }
  return Sprintf(
      "WantRunning=%t LoggedOut=%t LoginName=%q ExitNodeID=%q ExitNodeIP=%q ExitNodeAllowLANAccess=%t "
      "RouteAll=%t CorpDNS=%t ShieldsUp=%t RunSSH=%t AdvertiseRoutes=[%s] Hostname=%q",
      p.WantRunning, p.LoggedOut, p.Persist ? p.Persist->LoginName : std::string(), p.ExitNodeID,
      p.ExitNodeIP, p.ExitNodeAllowLANAccess, p.RouteAll, p.CorpDNS, p.ShieldsUp, p.RunSSH, routes,
      p.Hostname);
}

// Commands this daemon takes beyond the front end's own record: an edit of
// the preferences, and a liveness ping.
struct extraCommand {
  std::optional<ipn::MaskedPrefs> editPrefs;
  bool ping = false;
};

// Goes over the same message a second time, after ipn::DecodeCommand, and steps over the keys it
// does not look for. If the message is not an object, the result is empty.
extraCommand scanExtra(std::string_view msg) {
  extraCommand x;
  types::jsonx::Reader r(msg);
  if (!r.BeginObject()) return x;
  std::string_view k;
  while (r.NextKey(k)) {
    if (k == "EditPrefs" && !r.TryNull()) {
      ipn::MaskedPrefs mp;
      ReadJSON(r, mp);
      // An edit that could not be read completely is discarded instead of being applied in part.
      if (r.Ok()) x.editPrefs = std::move(mp);
    } else if (k == "Ping" && !r.TryNull()) {
      r.Skip();
      x.ping = true;
    } else {
      r.Skip();
    }
  }
  return x;
}

void Standin::impl::handleStart(frontEnd& f, const ipn::StartArgs& a) {
  log(Sprintf("command: Start %s", a.Opts.Prefs ? prefsSummary(*a.Opts.Prefs) : std::string("Prefs=nil")));
  if (opts.slowStart > Duration::zero()) {
    log(Sprintf("conn %d: slow start, waiting %v", f.id,
                std::chrono::duration<double>(opts.slowStart).count()));
    // Waits before taking mu, so other connections are served meanwhile; this connection's later
    // commands wait, because its reading task is the one sleeping here. Close cuts the wait short
    // through life.
    auto [ctx, cancel] = WithTimeout(life, opts.slowStart);
    ctx.Done().Wait();
    cancel();
  }
  std::lock_guard lock(mu);
  // Kept for comparison, so that the other front ends hear only of what this Start really changed.
  const ipn::Prefs old = prefs;
  if (a.Opts.Prefs) setPrefsLocked(*a.Opts.Prefs);
  const bool prefsChanged = !old.Equals(prefs);
  const ipn::State from = state;
  state = targetStateLocked();
  broadcastLocked([&](frontEnd& o) {
    if (&o == &f) return;
    if (prefsChanged) sendPrefsLocked(o);
    if (from != state) sendStateLocked(o, state);
  });
  // The front end that sent Start gets the preferences and the state even if neither changed,
  // which is why the broadcast above leaves it out.
  sendPrefsLocked(f);
  sendStateLocked(f, state);
  if (!opts.errMessage.empty()) {
    auto n = notify();
    n.ErrMessage = opts.errMessage;
    sendLocked(f, n);
  }
  log(Sprintf("conn %d: start answered", f.id));
}

void Standin::impl::handleCommand(frontEnd& f, std::string_view msg) {
  auto cmd = ipn::DecodeCommand(msg);
  if (!cmd) {
    log(Sprintf("conn %d: bad command: %v", f.id, cmd.error()));
    f.conn->Close();
    return;
  }
  // The extra commands are consulted last: if a message holds both a known command and an
  // EditPrefs, only the known one is carried out.
  const extraCommand x = scanExtra(msg);
  if (cmd->Quit) {
    log("command: Quit");
    f.conn->Close();
  } else if (cmd->Start) {
    handleStart(f, *cmd->Start);
  } else if (cmd->StartLoginInteractive) {
    log("command: StartLoginInteractive");
    std::lock_guard lock(mu);
    std::random_device rd;
    // Four 32-bit values, each padded to eight hex digits, make a token of 32 characters.
    std::string token = Sprintf("%08x%08x%08x%08x", rd(), rd(), rd(), rd());
    // Built before the token is moved into the set on the next line. The status answer shows only
    // this latest address, though earlier tokens stay valid until a login finishes.
    authURL = Sprintf("http://127.0.0.1:%d/login/%s", port, token);
    loginTokens.insert(std::move(token));
    auto n = notify();
    n.BrowseToURL = authURL;
    sendLocked(f, n);
  } else if (cmd->Login) {
    log("command: Login");
    std::lock_guard lock(mu);
    finishLoginLocked();
  } else if (cmd->Logout) {
    log("command: Logout");
    std::lock_guard lock(mu);
    ipn::Prefs p = prefs;
    // Either of these two changes makes hasIdentity false, so settleLocked moves to NeedsLogin
    // whatever WantRunning says.
    p.LoggedOut = true;
    p.Persist.reset();
    prefs = std::move(p);
    broadcastLocked([&](frontEnd& o) { sendPrefsLocked(o); });
    settleLocked();
  } else if (cmd->SetPrefs) {
    log(Sprintf("command: SetPrefs %s", prefsSummary(cmd->SetPrefs->New)));
    std::lock_guard lock(mu);
    changePrefsLocked(cmd->SetPrefs->New);
  } else if (cmd->RequestEngineStatus) {
    log("command: RequestEngineStatus");
    std::lock_guard lock(mu);
    auto n = notify();
    // Creates the engine record even when not running, so the requester gets an answer with a
    // count of zero rather than a notification without one.
    n.Engine.emplace();
    if (state == ipn::State::Running) {
      for (const auto& p : netMap->Peers) n.Engine->NumLive += p.Online.value_or(false) ? 1 : 0;
    }
    sendLocked(f, n);
  } else if (cmd->RequestStatus) {
    log("command: RequestStatus");  // answered over the local API, not here
  } else if (x.editPrefs) {
    log(Sprintf("command: EditPrefs %s", x.editPrefs->Pretty()));
    std::lock_guard lock(mu);
    ipn::Prefs p = prefs;
    ipn::ApplyEdits(p, *x.editPrefs);
    changePrefsLocked(std::move(p));
  } else if (x.ping) {
    log("command: Ping");
  } else {
    log(Sprintf("command: unknown %s", msg.substr(0, 200)));
  }
}

void Standin::impl::serveMessages(const std::shared_ptr<net::Conn>& c, int id, std::string first) {
  auto f = std::make_shared<frontEnd>();
  f->id = id;
  f->conn = c;
  {
    std::lock_guard lock(mu);
    // Registered before anything is read, so a front end gets broadcasts even if it has not sent
    // Start.
    fronts[id] = f;
  }
  log(Sprintf("conn %d: message stream from %s", id, c->RemoteAddr()));
  // The four bytes that serveConn read to tell the protocols apart belong to the first message, so
  // they are put back in front of the stream.
  prefixReader r(first, *c);
  for (;;) {
    auto msg = ipn::ReadMsg(r);
    if (!msg) {
      log(Sprintf("conn %d: closed: %v", id, msg.error()));
      break;
    }
    if (!msg->empty()) handleCommand(*f, *msg);
  }
  std::lock_guard lock(mu);
  fronts.erase(id);
}

// ---- connections ----

void Standin::impl::serveConn(std::shared_ptr<net::Conn> c) {
  const int id = track(c);
  std::string first(4, '\0');
  if (Error err = net::ReadFull(*c, first); !err) {
    // Four bytes are enough to tell: shorter method names are compared with their trailing space,
    // and CONNECT by its first four letters. A peer that closes before sending four bytes is
    // simply closed.
    if (first == "GET " || first == "POST" || first == "CONN" || first == "HEAD" || first == "PUT ") {
      serveHTTP(c, id, std::move(first));
    } else {
      serveMessages(c, id, std::move(first));
    }
  }
  c->Close();
  untrack(id);
}

void Standin::impl::go(std::string name, std::function<void()> fn) {
  // Counted before the task starts; counting inside the task would let Close find zero and return
  // while the task is still about to run.
  wg.Add();
  Go(std::move(name), [this, fn = std::move(fn)] {
    fn();
    wg.Done();
  });
}

Standin::Standin(Options opts, LineFn out) : p_(std::make_unique<impl>(std::move(opts), std::move(out))) {}

Standin::~Standin() { Close(); }

Error Standin::Start(const Context& ctx) {
  if (p_->opts.refuseFor > Duration::zero()) {
    p_->log(
        Sprintf("refusing connections for %v s", std::chrono::duration<double>(p_->opts.refuseFor).count()));
    // The port is not bound during this wait, so clients are refused by the system rather than
    // accepted and dropped.
    auto [wait, cancel] = WithTimeout(ctx, p_->opts.refuseFor);
    wait.Done().Wait();
    cancel();
    // The wait also ends when its own time is up, so only the caller's context tells whether to
    // give up.
    if (Error err = ctx.Err()) return err;
  }
  auto l = net::ListenTCP("127.0.0.1", p_->opts.port);
  if (!l) return l.error();
  p_->listener = std::move(*l);
  // Asked of the listener because option 0 leaves the choice to the system. It is set before the
  // accept task starts, since the login addresses are built from it.
  p_->port = p_->listener->Port();
  p_->log(Sprintf("listening on 127.0.0.1:%d", p_->port));
  p_->go("standin accept", [p = p_.get()] {
    for (;;) {
      auto c = p->listener->Accept();
      if (!c) return;
      // The connection goes into a shared_ptr because std::function can hold only callables that
      // can be copied, which a lambda owning a unique_ptr is not.
      p->go("standin conn", [p, conn = std::shared_ptr<net::Conn>(std::move(*c))] { p->serveConn(conn); });
    }
  });
  return {};
}

uint16_t Standin::Port() const { return p_->port; }

void Standin::EditPrefs(const ipn::MaskedPrefs& edit) {
  std::lock_guard lock(p_->mu);
  p_->log(Sprintf("edit from elsewhere: %s", edit.Pretty()));
  ipn::Prefs p = p_->prefs;
  ipn::ApplyEdits(p, edit);
  p_->changePrefsLocked(std::move(p));
}

void Standin::SetDropAfter(int n) {
  // The limit is read under mu when notifications are sent, so it is changed under mu too; the
  // broadcast then closes the connections already at or past it.
  std::lock_guard lock(p_->mu);
  p_->opts.dropAfter = n;
  p_->broadcastLocked([&](frontEnd& f) { p_->dropIfDueLocked(f); });
}

void Standin::Close() {
  // Comes first so that tasks in a slow start or a churn pause wake at once, instead of making the
  // wait below last as long as they do.
  p_->cancelLife();
  {
    std::lock_guard lock(p_->connMu);
    // Makes a second call harmless, as when the destructor follows an explicit Close.
    if (p_->closing) return;
    p_->closing = true;
    if (p_->listener) p_->listener->Close();
    for (auto& [id, c] : p_->open) c->Close();
  }
  // Waits after connMu is released: each ending connection task needs that lock in untrack, and
  // waiting while holding it would deadlock.
  p_->wg.Wait();
}

}  // namespace wy::tools::standin
