#include "ipn/masked_prefs.h"

#include <array>
#include <tuple>
#include <utility>

#include "base/stdlog.h"

namespace wy::ipn {

namespace jsonx = types::jsonx;

namespace {

constexpr size_t kFlags = 19;

constexpr std::array<std::string_view, kFlags> kFlagNames = {
    "ControlURLSet",      "RouteAllSet",    "AllowSingleHostsSet",
    "ExitNodeIDSet",      "ExitNodeIPSet",  "ExitNodeAllowLANAccessSet",
    "CorpDNSSet",         "RunSSHSet",      "WantRunningSet",
    "LoggedOutSet",       "ShieldsUpSet",   "AdvertiseTagsSet",
    "HostnameSet",        "NotepadURLsSet", "ForceDaemonSet",
    "AdvertiseRoutesSet", "NoSNATSet",      "NetfilterModeSet",
    "OperatorUserSet",
};

// The flags in field order, so the k-th flag goes with the k-th field
// (pointers to const flags for a const edit).
template <class M>
auto flags(M& m) {
  return std::array{&m.ControlURLSet,      &m.RouteAllSet,    &m.AllowSingleHostsSet,
                    &m.ExitNodeIDSet,      &m.ExitNodeIPSet,  &m.ExitNodeAllowLANAccessSet,
                    &m.CorpDNSSet,         &m.RunSSHSet,      &m.WantRunningSet,
                    &m.LoggedOutSet,       &m.ShieldsUpSet,   &m.AdvertiseTagsSet,
                    &m.HostnameSet,        &m.NotepadURLsSet, &m.ForceDaemonSet,
                    &m.AdvertiseRoutesSet, &m.NoSNATSet,      &m.NetfilterModeSet,
                    &m.OperatorUserSet};
}
static_assert(std::tuple_size_v<decltype(flags(std::declval<MaskedPrefs&>()))> == kFlags);

// Copies field i from src to dst.
void copyField(Prefs& dst, const Prefs& src, size_t i) {
  switch (i) {
    case 0:
      dst.ControlURL = src.ControlURL;
      break;
    case 1:
      dst.RouteAll = src.RouteAll;
      break;
    case 2:
      dst.AllowSingleHosts = src.AllowSingleHosts;
      break;
    case 3:
      dst.ExitNodeID = src.ExitNodeID;
      break;
    case 4:
      dst.ExitNodeIP = src.ExitNodeIP;
      break;
    case 5:
      dst.ExitNodeAllowLANAccess = src.ExitNodeAllowLANAccess;
      break;
    case 6:
      dst.CorpDNS = src.CorpDNS;
      break;
    case 7:
      dst.RunSSH = src.RunSSH;
      break;
    case 8:
      dst.WantRunning = src.WantRunning;
      break;
    case 9:
      dst.LoggedOut = src.LoggedOut;
      break;
    case 10:
      dst.ShieldsUp = src.ShieldsUp;
      break;
    case 11:
      dst.AdvertiseTags = src.AdvertiseTags;
      break;
    case 12:
      dst.Hostname = src.Hostname;
      break;
    case 13:
      dst.NotepadURLs = src.NotepadURLs;
      break;
    case 14:
      dst.ForceDaemon = src.ForceDaemon;
      break;
    case 15:
      dst.AdvertiseRoutes = src.AdvertiseRoutes;
      break;
    case 16:
      dst.NoSNAT = src.NoSNAT;
      break;
    case 17:
      dst.NetfilterMode = src.NetfilterMode;
      break;
    case 18:
      dst.OperatorUser = src.OperatorUser;
      break;
  }
}

// Field i as "%s=%q" for strings and string lists, "%s=%v" for the rest.
void appendField(std::string& sb, const Prefs& p, size_t i) {
  const std::string_view name = kFlagNames[i].substr(0, kFlagNames[i].size() - 3);
  static const std::vector<std::string> kNone;
  auto list = [](const std::optional<std::vector<std::string>>& l) -> const std::vector<std::string>& {
    return l ? *l : kNone;
  };
  switch (i) {
    case 0:
      return Appendf(sb, "%s=%q", name, p.ControlURL);
    case 1:
      return Appendf(sb, "%s=%v", name, p.RouteAll);
    case 2:
      return Appendf(sb, "%s=%v", name, p.AllowSingleHosts);
    case 3:
      return Appendf(sb, "%s=%q", name, p.ExitNodeID);
    // An unset address prints the way the daemon's address type prints it.
    case 4:
      return Appendf(sb, "%s=%v", name, p.ExitNodeIP.empty() ? "invalid IP" : p.ExitNodeIP);
    case 5:
      return Appendf(sb, "%s=%v", name, p.ExitNodeAllowLANAccess);
    case 6:
      return Appendf(sb, "%s=%v", name, p.CorpDNS);
    case 7:
      return Appendf(sb, "%s=%v", name, p.RunSSH);
    case 8:
      return Appendf(sb, "%s=%v", name, p.WantRunning);
    case 9:
      return Appendf(sb, "%s=%v", name, p.LoggedOut);
    case 10:
      return Appendf(sb, "%s=%v", name, p.ShieldsUp);
    case 11:
      return Appendf(sb, "%s=%q", name, list(p.AdvertiseTags));
    case 12:
      return Appendf(sb, "%s=%q", name, p.Hostname);
    case 13:
      return Appendf(sb, "%s=%v", name, p.NotepadURLs);
    case 14:
      return Appendf(sb, "%s=%v", name, p.ForceDaemon);
    case 15:
      return Appendf(sb, "%s=%v", name, list(p.AdvertiseRoutes));
    case 16:
      return Appendf(sb, "%s=%v", name, p.NoSNAT);
    case 17:
      return Appendf(sb, "%s=%v", name, preftype::String(p.NetfilterMode));
    case 18:
      return Appendf(sb, "%s=%q", name, p.OperatorUser);
  }
}

}  // namespace

std::string MaskedPrefs::Pretty() const {
  std::string sb = "MaskedPrefs{";
  const auto set = flags(*this);
  bool first = true;
  for (size_t i = 0; i < kFlags; ++i) {
    if (!*set[i]) continue;
    if (!first) sb += ' ';
    first = false;
    appendField(sb, Prefs, i);
  }
  sb += '}';
  return sb;
}

std::string Pretty(const MaskedPrefs* m) { return m ? m->Pretty() : "MaskedPrefs{<nil>}"; }

void ApplyEdits(Prefs& p, const MaskedPrefs& m) {
  const auto set = flags(m);
  for (size_t i = 0; i < kFlags; ++i) {
    if (*set[i]) copyField(p, m.Prefs, i);
  }
}

void ApplyEdits(Prefs* p, const MaskedPrefs& m) {
  if (!p) stdlog::Fatal("can't edit nil Prefs");
  ApplyEdits(*p, m);
}

void WriteJSON(jsonx::Writer& w, const MaskedPrefs& m) {
  w.BeginObject();
  prefs_internal::writeFields(w, m.Prefs);
  const auto set = flags(m);
  for (size_t i = 0; i < kFlags; ++i) {
    if (!*set[i]) continue;
    w.Key(kFlagNames[i]);
    w.Bool(true);
  }
  w.EndObject();
}

void ReadJSON(jsonx::Reader& r, MaskedPrefs& m) {
  if (r.TryNull() || !r.BeginObject()) return;
  const auto set = flags(m);
  std::string_view k;
  int hint = 0;
  while (r.NextKey(k)) {
    const int i = prefs_internal::matchField(k, hint);
    if (i >= 0) {
      hint = i + 1;
      prefs_internal::readField(r, m.Prefs, i);
      continue;
    }
    const int f = jsonx::Reader::Match(k, kFlagNames, -1);
    if (f < 0) {
      r.Skip();
      continue;
    }
    ReadJSON(r, *set[static_cast<size_t>(f)]);
  }
}

}  // namespace wy::ipn
