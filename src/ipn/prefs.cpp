#include "ipn/prefs.h"

#include <expected>
#include <memory>
#include <tuple>

#include "base/logsafe.h"
#include "base/stdlog.h"
#include "base/strings.h"
#include "ipn/ipnstate/ipnstate.h"
#include "ipn/netaddr.h"
#include "ipn/prefs_fields.h"
#include "ipn/settings.h"

namespace wy::ipn {

namespace jsonx = types::jsonx;

const Error ErrExitNodeIDAlreadySet = Error::New("cannot set ExitNodeIP when ExitNodeID is already set");

ExitNodeLocalIPError::ExitNodeLocalIPError(std::string h)
    : Error::Impl(Sprintf("cannot use %s as an exit node as it is a local IP address to this machine", h)),
      hostOrIP(std::move(h)) {}

namespace preftype {
std::string String(NetfilterMode m) {
  switch (m) {
    case NetfilterMode::Off:
      return "off";
    case NetfilterMode::NoDivert:
      return "nodivert";
    case NetfilterMode::On:
      return "on";
  }
  return "???";
}
}  // namespace preftype

namespace {

constexpr std::string_view kExitRoute4 = "0.0.0.0/0";
constexpr std::string_view kExitRoute6 = "::/0";

// Reads a list of strings; canon, when given, checks and rewrites each element.
template <class Canon>
void readList(jsonx::Reader& r, std::optional<std::vector<std::string>>& l, Canon canon) {
  if (r.TryNull()) {
    l.reset();
    return;
  }
  if (!r.BeginArray()) return;
  std::vector<std::string> v;
  while (r.NextElement()) {
    std::string s = r.ReadString();
    if (!r.Ok()) return;
    if (!canon(s)) return;
    v.push_back(std::move(s));
  }
  if (r.Ok()) l = std::move(v);
}

// "[a b c]", the default text form of a list.
std::string listText(const std::optional<std::vector<std::string>>& l) {
  std::string out = "[";
  if (l) {
    for (size_t i = 0; i < l->size(); ++i) {
      if (i) out += ' ';
      out += (*l)[i];
    }
  }
  out += ']';
  return out;
}

}  // namespace

bool Prefs::Equals(const Prefs& o) const {
  return std::apply([&](const auto&... f) { return (f.equal(*this, o) && ...); }, prefs_fields::kPrefsFields);
}

bool Equals(const Prefs* a, const Prefs* b) {
  if (!a || !b) return !a && !b;
  return a->Equals(*b);
}

Prefs DecodeDefaultPrefs() {
  Prefs p;
  prefs_fields::forEachField([&](const auto& f) { f.setMissing(p); });
  return p;
}

// ---- JSON ----

namespace prefs_fields {

void Address::read(jsonx::Reader& r, std::string& v) {
  if (r.TryNull()) return;
  std::string s = r.ReadString();
  if (!r.Ok()) return;
  if (s.empty()) {
    v.clear();
    return;
  }
  auto ip = ParseIP(s);
  if (!ip) return r.FailWith(Errorf("ParseIP(%q): unable to parse IP", s));
  v = std::move(*ip);
}

void List::write(jsonx::Writer& w, const StringList& v) {
  if (!v) {
    w.Null();
    return;
  }
  w.BeginArray();
  for (const auto& s : *v) w.String(s);
  w.EndArray();
}

void Tags::read(jsonx::Reader& r, StringList& v) {
  readList(r, v, [](std::string&) { return true; });
}

void Routes::read(jsonx::Reader& r, StringList& v) {
  readList(r, v, [&r](std::string& s) {
    auto pfx = ParsePrefix(s);
    if (!pfx) {
      r.FailWith(Errorf("netaddr.ParseIPPrefix(%q): invalid IP prefix", s));
      return false;
    }
    s = std::move(*pfx);
    return true;
  });
}

void Mode::read(jsonx::Reader& r, preftype::NetfilterMode& v) {
  if (r.TryNull()) return;
  const int64_t n = r.ReadInt();
  if (!r.Ok()) return;
  if (n < INT32_MIN || n > INT32_MAX) {
    return r.FailWith(Errorf("json: cannot unmarshal number %d into Go struct field Prefs.NetfilterMode", n));
  }
  v = static_cast<preftype::NetfilterMode>(n);
}

void Config::read(jsonx::Reader& r, std::optional<ipn::Persist>& v) {
  if (r.TryNull()) {
    v.reset();
    return;
  }
  if (!v) v.emplace();
  ReadJSON(r, *v);
}

void Config::write(jsonx::Writer& w, const std::optional<ipn::Persist>& v) {
  if (v) {
    WriteJSON(w, *v);
  } else {
    w.Null();
  }
}

}  // namespace prefs_fields

namespace {

// Go's MarshalIndent layout of a compact JSON text: one tab per level.
std::string indentJSON(std::string_view s) {
  std::string out;
  out.reserve(s.size() * 2);
  int depth = 0;
  auto newline = [&] {
    out.push_back('\n');
    out.append(static_cast<size_t>(depth), '\t');
  };
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    switch (c) {
      case '"': {  // copy the string as it is
        const size_t start = i++;
        while (i < s.size() && s[i] != '"') i += s[i] == '\\' ? 2 : 1;
        out.append(s.substr(start, i - start + 1));
        break;
      }
      case '{':
      case '[':
        out.push_back(c);
        if (i + 1 < s.size() && (s[i + 1] == '}' || s[i + 1] == ']')) {
          out.push_back(s[++i]);  // empty: stays on one line
          break;
        }
        ++depth;
        newline();
        break;
      case '}':
      case ']':
        --depth;
        newline();
        out.push_back(c);
        break;
      case ',':
        out.push_back(c);
        newline();
        break;
      case ':':
        out += ": ";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace

void WriteJSON(jsonx::Writer& w, const Prefs& p) {
  w.BeginObject();
  prefs_fields::writeMembers(w, p);
  w.EndObject();
}

void ReadJSON(jsonx::Reader& r, Prefs& p) {
  if (r.TryNull() || !r.BeginObject()) return;
  std::string_view k;
  int hint = 0;
  while (r.NextKey(k)) {
    if (!prefs_fields::readMember(r, k, hint, p)) r.Skip();
  }
}

std::string EncodePrefs(const Prefs& p) {
  std::string out;
  jsonx::Writer w(out);
  WriteJSON(w, p);
  return out;
}

std::string Prefs::ToBytes() const { return indentJSON(EncodePrefs(*this)); }

std::pair<Prefs, Error> PrefsFromBytes(std::string_view b) {
  Prefs p = DecodeDefaultPrefs();
  if (b.empty()) return {std::move(p), Error{}};

  // The older stored form: a bare Persist object.
  {
    ipn::Persist persist;
    jsonx::Reader r(b);
    ReadJSON(r, persist);
    r.ExpectEnd();
    if (r.Ok() && (!persist.Provider.empty() || !persist.LoginName.empty())) {
      p.Persist = std::move(persist);
      return {std::move(p), Error{}};
    }
  }

  jsonx::Reader r(b);
  ReadJSON(r, p);
  r.ExpectEnd();
  if (!r.Ok()) {
    // The input holds the node's private keys: log a redacted excerpt.
    stdlog::Printf("Prefs parse: %v: %v\n", r.Err(), LogExcerpt(b));
    return {std::move(p), r.Err()};
  }
  return {std::move(p), Error{}};
}

// ---- Text forms ----

std::string Prefs::pretty(std::string_view goos) const {
  std::string sb = "Prefs{";
  Appendf(sb, "ra=%v ", RouteAll);
  if (!AllowSingleHosts) sb += "mesh=false ";
  Appendf(sb, "dns=%v want=%v ", CorpDNS, WantRunning);
  if (RunSSH) sb += "ssh=true ";
  if (LoggedOut) sb += "loggedout=true ";
  if (ForceDaemon) sb += "server=true ";
  if (NotepadURLs) sb += "notepad=true ";
  if (ShieldsUp) sb += "shields=true ";
  if (!ExitNodeIP.empty()) {
    Appendf(sb, "exit=%v lan=%t ", ExitNodeIP, ExitNodeAllowLANAccess);
  } else if (!ExitNodeID.empty()) {
    Appendf(sb, "exit=%v lan=%t ", ExitNodeID, ExitNodeAllowLANAccess);
  }
  const bool haveRoutes = AdvertiseRoutes && !AdvertiseRoutes->empty();
  if (haveRoutes || goos == "linux") Appendf(sb, "routes=%v ", listText(AdvertiseRoutes));
  if (haveRoutes || NoSNAT) Appendf(sb, "snat=%v ", !NoSNAT);
  if (AdvertiseTags && !AdvertiseTags->empty()) {
    sb += "tags=";
    for (size_t i = 0; i < AdvertiseTags->size(); ++i) {
      if (i) sb += ',';
      sb += (*AdvertiseTags)[i];
    }
    sb += ' ';
  }
  if (goos == "linux") Appendf(sb, "nf=%v ", preftype::String(NetfilterMode));
  if (!ControlURL.empty() && ControlURL != settings::kDefaultControlURL) Appendf(sb, "url=%q ", ControlURL);
  if (!Hostname.empty()) Appendf(sb, "host=%q ", Hostname);
  if (!OperatorUser.empty()) Appendf(sb, "op=%q ", OperatorUser);
  sb += Persist ? Persist->Pretty() : "Persist=nil";
  sb += '}';
  return sb;
}

void Prefs::Format(FmtState& s, char) const {
  std::apply([&](const auto&... f) { s.Struct({f.fmt(*this)...}); }, prefs_fields::kPrefsFields);
}

// ---- Operations ----

std::string Prefs::ControlURLOrDefault() const { return std::string(settings::kDefaultControlURL); }

std::string Prefs::AdminPageURL() const {
  std::string url = ControlURLOrDefault();
  for (std::string_view known : settings::kKnownControlURLs) {
    if (url == known) return std::string(settings::kAdminPageURL);
  }
  return url;
}

bool Prefs::AdvertisesExitNode() const {
  if (!AdvertiseRoutes) return false;
  bool v4 = false, v6 = false;
  for (const auto& r : *AdvertiseRoutes) {
    v4 = v4 || r == kExitRoute4;
    v6 = v6 || r == kExitRoute6;
  }
  return v4 && v6;
}

void Prefs::SetAdvertiseExitNode(bool runExit) {
  std::vector<std::string> routes;
  if (AdvertiseRoutes) {
    for (auto& r : *AdvertiseRoutes) {
      if (!r.ends_with("/0")) routes.push_back(std::move(r));
    }
  }
  if (runExit) {
    routes.emplace_back(kExitRoute4);
    routes.emplace_back(kExitRoute6);
  }
  // Like appending to a nil list: nothing to keep and nothing added stays absent.
  if (AdvertiseRoutes || !routes.empty()) AdvertiseRoutes = std::move(routes);
}

}  // namespace wy::ipn

namespace wy::ipn {
namespace {

const Error kErrInvalid = Error::New("invalid argument");

bool hasAddr(const std::vector<std::string>& addrs, std::string_view ip) {
  for (const auto& a : addrs) {
    if (ParseIP(a).value_or(a) == ip) return true;
  }
  return false;
}

// The exit node's address for s, an address or a peer's name.
std::expected<std::string, Error> exitNodeIPOfArg(std::string_view s, const ipnstate::Status& st) {
  if (s.empty()) return std::unexpected(kErrInvalid);
  std::string ip;
  if (auto parsed = ParseIP(s)) {
    ip = std::move(*parsed);
    if (st.BackendState == "Running") {
      const ipnstate::PeerStatus* peer = nullptr;
      for (const auto& [k, ps] : st.Peer) {
        if (hasAddr(ps.WyrelinkIPs, ip)) {
          peer = &ps;
          break;
        }
      }
      if (!peer) return std::unexpected(Errorf("no node found in netmap with IP %v", ip));
      if (!peer->ExitNodeOption)
        return std::unexpected(Errorf("node %v is not advertising an exit node", ip));
    }
  } else {
    const std::string suffix = st.CurrentWyrenet && !st.CurrentWyrenet->GlintDNSSuffix.empty()
                                   ? st.CurrentWyrenet->GlintDNSSuffix
                                   : st.GlintDNSSuffix;
    const std::string want = ToLower(s);
    int matches = 0;
    for (const auto& [k, ps] : st.Peer) {
      if (ToLower(knotcfg::TrimSuffix(ps.DNSName, suffix)) != want) continue;
      ++matches;
      if (ps.WyrelinkIPs.empty()) return std::unexpected(Errorf("node %q has no Wyrelink IP?", s));
      if (!ps.ExitNodeOption) return std::unexpected(Errorf("node %q is not advertising an exit node", s));
      ip = ParseIP(ps.WyrelinkIPs.front()).value_or(ps.WyrelinkIPs.front());
    }
    if (matches == 0) {
      return std::unexpected(Errorf("invalid value %q for --exit-node; must be IP or unique node name", s));
    }
    if (matches > 1) return std::unexpected(Errorf("ambiguous exit node name %q", s));
  }
  if (hasAddr(st.WyrelinkIPs, ip)) {
    return std::unexpected(Error(std::make_shared<ExitNodeLocalIPError>(std::string(s))));
  }
  return ip;
}

}  // namespace

Error Prefs::SetExitNodeIP(std::string_view s, const ipnstate::Status& st) {
  if (!ExitNodeID.empty()) return ErrExitNodeIDAlreadySet;
  auto ip = exitNodeIPOfArg(s, st);
  if (!ip) return ip.error();
  ExitNodeIP = std::move(*ip);
  return {};
}

}  // namespace wy::ipn
