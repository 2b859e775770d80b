#pragma once

// The stand-in's insides, shared by its message-protocol and HTTP halves.

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "base/context.h"
#include "base/waitgroup.h"
#include "ipn/command.h"
#include "ipn/notify.h"
#include "ipn/prefs.h"
#include "net/conn.h"
#include "tools/wyrelink-standin/standin.h"
#include "types/netmap/netmap.h"

namespace wy::tools::standin {

// Reads the bytes that were taken to tell the protocols apart, then the connection.
class prefixReader final : public Reader {
 public:
  prefixReader(std::string prefix, Reader& r) : prefix_(std::move(prefix)), r_(r) {}
  std::expected<size_t, Error> Read(std::span<char> p) override {
    if (off_ < prefix_.size()) {
      const size_t n = std::min(p.size(), prefix_.size() - off_);
      std::memcpy(p.data(), prefix_.data() + off_, n);
      off_ += n;
      return n;
    }
    return r_.Read(p);
  }

 private:
  std::string prefix_;
  size_t off_ = 0;
  Reader& r_;
};

// One front end on the message protocol.
struct frontEnd {
  int id = 0;
  std::shared_ptr<net::Conn> conn;
  int sent = 0;           // notifications written
  bool gone = false;      // closed: write failed, dropped or ended
  bool churning = false;  // its changing maps have started
};

struct Standin::impl {
  impl(Options o, LineFn out);

  void log(std::string_view line);
  void go(std::string name, std::function<void()> fn);
  int track(std::shared_ptr<net::Conn> c);
  void untrack(int id);
  void serveConn(std::shared_ptr<net::Conn> c);
  void serveMessages(const std::shared_ptr<net::Conn>& c, int id, std::string first);
  void serveHTTP(const std::shared_ptr<net::Conn>& c, int id, std::string first);

  // Message protocol; the ...Locked ones hold mu.
  void handleCommand(frontEnd& f, std::string_view msg);
  void handleStart(frontEnd& f, const ipn::StartArgs& a);
  ipn::Notify notify() const;
  void sendLocked(frontEnd& f, const ipn::Notify& n);
  void sendRawLocked(frontEnd& f, std::string_view msg, std::string_view text);
  // Closes f once it has sent dropAfter notifications.
  void dropIfDueLocked(frontEnd& f);
  // The notifications that reach state s: Running goes by Starting and the map.
  void sendStateLocked(frontEnd& f, ipn::State s);
  void sendPrefsLocked(frontEnd& f);
  void churnMaps(int frontID);
  void broadcastLocked(const std::function<void(frontEnd&)>& fn);
  void setPrefsLocked(ipn::Prefs p);
  // Applies new preferences, echoes them to everyone, then moves the state.
  void changePrefsLocked(ipn::Prefs p);
  void settleLocked();
  void finishLoginLocked();
  ipn::State targetStateLocked() const;
  static bool hasIdentity(const ipn::Prefs& p);
  static std::string prefsSummary(const ipn::Prefs& p);

  // Local API.
  std::string statusJSON();
  // The login page's answer: whether the token was pending.
  bool completeLogin(std::string_view token);

  Options opts;  // dropAfter may change while running: read and written under mu
  LineFn logLine;
  std::mutex logMu;
  Context life;  // ends with Close
  CancelFunc cancelLife;
  WaitGroup wg;
  std::unique_ptr<net::Listener> listener;
  uint16_t port = 0;
  std::shared_ptr<const types::netmap::NetworkMap> netMap;
  std::string netMapMsg;  // the map's notification, encoded once

  std::mutex connMu;  // guards the fields up to mu
  std::map<int, std::shared_ptr<net::Conn>> open;
  int lastConnID = 0;
  bool closing = false;

  // The daemon's state. Notifications are written under it, so every front
  // end sees changes in one order.
  std::mutex mu;
  ipn::Prefs prefs;
  ipn::State state = ipn::State::NoState;
  std::set<std::string> loginTokens;
  std::string authURL;
  std::map<int, std::shared_ptr<frontEnd>> fronts;
};

}  // namespace wy::tools::standin
