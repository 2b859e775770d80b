#pragma once

// The user's preferences for the network client: sent to the daemon, stored
// in the state store, shown and edited by the tray and the window.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/fmt.h"
#include "ipn/persist.h"
#include "types/jsonx/jsonx.h"

namespace wy::ipn::ipnstate {
struct Status;
}  // namespace wy::ipn::ipnstate

namespace wy::ipn {

namespace preftype {
// Firewall mode of Linux nodes, written as its number.
enum class NetfilterMode : int { Off = 0, NoDivert = 1, On = 2 };
// "off", "nodivert", "on"; "???" for any other value.
std::string String(NetfilterMode m);
constexpr std::string_view GoTypeName(const NetfilterMode*) { return "preftype.NetfilterMode"; }
}  // namespace preftype

// The state store's ErrStateNotExist ("no state with given ID") is declared
// with the store (ipn/store/store.h).
// "cannot set ExitNodeIP when ExitNodeID is already set"
extern const Error ErrExitNodeIDAlreadySet;

// SetExitNodeIP's refusal of one of this machine's own addresses (test with As).
struct ExitNodeLocalIPError : Error::Impl {
  explicit ExitNodeLocalIPError(std::string hostOrIP);
  std::string hostOrIP;
};

// A default-constructed Prefs is the zero record (every field zero, false or
// empty); PrefsFromBytes starts from other values. Each member has a row in
// the field table (prefs_fields.h), which the build checks.
struct Prefs {
  static constexpr std::string_view kGoType = "ipn.Prefs";

  std::string ControlURL;
  bool RouteAll = false;
  bool AllowSingleHosts = false;
  std::string ExitNodeID;  // a stable node id; empty for none
  std::string ExitNodeIP;  // canonical address text (see netaddr.h); empty when unset
  bool ExitNodeAllowLANAccess = false;
  bool CorpDNS = false;
  bool RunSSH = false;
  bool WantRunning = false;
  bool LoggedOut = false;
  bool ShieldsUp = false;
  std::optional<std::vector<std::string>> AdvertiseTags;  // nullopt is JSON null
  std::string Hostname;
  bool NotepadURLs = false;
  bool ForceDaemon = false;
  std::optional<std::vector<std::string>> AdvertiseRoutes;  // canonical prefix texts; nullopt is null
  bool NoSNAT = false;
  preftype::NetfilterMode NetfilterMode = preftype::NetfilterMode::Off;
  std::string OperatorUser;
  std::optional<ipn::Persist> Persist;  // JSON "Config"

  // A copy is a deep copy: the lists and Persist are values.
  Prefs Clone() const { return *this; }
  // Field by field; lists in order (an absent list equals an empty one);
  // Persist by its own comparison.
  bool Equals(const Prefs& o) const;
  bool IsEmpty() const { return Equals(Prefs{}); }

  // Tab-indented JSON, the stored form.
  std::string ToBytes() const;

  // The text form for logs on the given operating system ("windows", "linux").
  std::string pretty(std::string_view goos) const;
  std::string Pretty() const { return pretty("windows"); }
  std::string String() const { return Pretty(); }
  void Format(FmtState& s, char verb) const;

  // The built-in control server; the record's ControlURL is not consulted.
  std::string ControlURLOrDefault() const;
  // The admin console for a known control server, else the control address.
  std::string AdminPageURL() const;

  // Whether AdvertiseRoutes holds both 0.0.0.0/0 and ::/0.
  bool AdvertisesExitNode() const;
  // Drops every /0 route, keeping the others in order; then, when runExit,
  // appends 0.0.0.0/0 and ::/0.
  void SetAdvertiseExitNode(bool runExit);
  void ClearExitNode() {
    ExitNodeID.clear();
    ExitNodeIP.clear();
  }
  // Chooses the exit node by address or by a peer's name, checked against the
  // daemon's status. On error nothing changes.
  Error SetExitNodeIP(std::string_view s, const ipnstate::Status& st);
  bool ShouldSSHBeRunning() const { return WantRunning && RunSSH; }
};

// Absent records are equal to each other and to nothing else.
bool Equals(const Prefs* a, const Prefs* b);
// True for an absent record or the zero record.
inline bool IsEmpty(const Prefs* p) { return !p || p->IsEmpty(); }

// The record that decoding starts from: every field at its value for a
// missing key, as the field table (prefs_fields.h) gives it.
Prefs DecodeDefaultPrefs();

// Reads the stored or received form. Empty input gives the defaults; a bare
// Persist object with a Provider or LoginName (the older stored form) gives
// the defaults with that identity; otherwise a Prefs object read over the
// defaults. On failure the error is logged on the standard logger and
// returned beside the record as far as it was read.
std::pair<Prefs, Error> PrefsFromBytes(std::string_view b);

// JSON: keys in field order; "ForceDaemon" and "OperatorUser" left out when
// false or empty; absent lists and Persist as null; ExitNodeIP "" when unset.
// ReadJSON reads over what p holds (missing keys keep their values); a JSON
// null leaves p unchanged.
void ReadJSON(types::jsonx::Reader& r, Prefs& p);
void WriteJSON(types::jsonx::Writer& w, const Prefs& p);
// Compact JSON, the form commands carry.
std::string EncodePrefs(const Prefs& p);

}  // namespace wy::ipn
