#include "types/knotcfg/knotcfg.h"

#include <array>
#include <charconv>
#include <tuple>

#include "base/fmt.h"
#include "base/strings.h"
#include "types/jsonx/fields.h"

namespace wy::knotcfg {

using types::jsonx::Maybe;
using types::jsonx::Member;
using types::jsonx::Reader;
using types::jsonx::ReadFields;
using types::jsonx::ReadJSON;
using types::jsonx::WriteFields;
using types::jsonx::WriteJSON;
using types::jsonx::Writer;
using types::key::ReadJSON;
using types::key::WriteJSON;
using types::opt::ReadJSON;
using types::opt::WriteJSON;
using types::views::ReadJSON;
using types::views::WriteJSON;

constexpr auto kOmitEmpty = types::jsonx::Omit::kEmpty;

namespace {

constexpr std::string_view kMachineStatusNames[] = {"machine-unknown", "machine-unauthorized",
                                                    "machine-authorized", "machine-invalid"};

bool IsAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

}  // namespace

std::string String(NodeID id) { return Sprintf("nodeid:%x", static_cast<int64_t>(id)); }
std::string String(UserID id) { return Sprintf("userid:%x", static_cast<int64_t>(id)); }

std::string_view PrefixAddr(std::string_view prefix) {
  const size_t slash = prefix.find('/');
  return slash == std::string_view::npos ? prefix : prefix.substr(0, slash);
}

bool IsExitRoute(std::string_view p) { return p == "0.0.0.0/0" || p == "::/0"; }

// ---- Time ----

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t days, int64_t& y, int64_t& m, int64_t& d) {
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = yoe + era * 400 + (m <= 2);
}

void AppendDigits(std::string& out, int64_t v, int width) {
  char buf[20];
  for (int i = width - 1; i >= 0; i--) {
    buf[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  out.append(buf, static_cast<size_t>(width));
}

}  // namespace

Time Time::FromUnix(int64_t sec, int32_t nsec, int16_t offsetMinutes) {
  Time t;
  t.sec_ = sec;
  t.nsec_ = nsec;
  t.offset_ = offsetMinutes;
  return t;
}

std::expected<Time, Error> Time::Parse(std::string_view s) {
  auto fail = [&](std::string_view why) { return std::unexpected(Errorf("parsing time %q: %s", s, why)); };
  auto num = [&](size_t at, size_t n, int64_t& v) {
    if (at + n > s.size()) return false;
    v = 0;
    for (size_t i = at; i < at + n; i++) {
      if (s[i] < '0' || s[i] > '9') return false;
      v = v * 10 + (s[i] - '0');
    }
    return true;
  };
  int64_t y, mo, d, h, mi, se;
  if (!num(0, 4, y) || s.size() < 20 || s[4] != '-' || !num(5, 2, mo) || s[7] != '-' || !num(8, 2, d) ||
      (s[10] != 'T' && s[10] != 't') || !num(11, 2, h) || s[13] != ':' || !num(14, 2, mi) || s[16] != ':' ||
      !num(17, 2, se)) {
    return fail("not RFC 3339");
  }
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] || h > 23 || mi > 59 || se > 59) {
    return fail("field out of range");
  }
  if (mo == 2 && d == 29 && !(y % 4 == 0 && (y % 100 != 0 || y % 400 == 0))) return fail("day out of range");
  size_t i = 19;
  int32_t nsec = 0;
  if (i < s.size() && s[i] == '.') {
    i++;
    const size_t start = i;
    int32_t scale = 100000000;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      nsec += (s[i] - '0') * scale;
      scale /= 10;
      i++;
    }
    if (i == start || i - start > 9) return fail("bad fraction");
  }
  int64_t off = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    i++;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int64_t oh, om;
    if (!num(i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !num(i + 4, 2, om) || oh > 23 ||
        om > 59) {
      return fail("bad offset");
    }
    off = (oh * 60 + om) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return fail("missing offset");
  }
  if (i != s.size()) return fail("extra text");
  const int64_t local = DaysFromCivil(y, mo, d) * 86400 + h * 3600 + mi * 60 + se;
  return FromUnix(local - off * 60, nsec, static_cast<int16_t>(off));
}

void Time::AppendText(std::string& out) const {
  const int64_t local = sec_ + offset_ * 60;
  int64_t days = local / 86400, rem = local % 86400;
  if (rem < 0) {
    rem += 86400;
    days--;
  }
  int64_t y, m, d;
  CivilFromDays(days, y, m, d);
  AppendDigits(out, y, 4);
  out.push_back('-');
  AppendDigits(out, m, 2);
  out.push_back('-');
  AppendDigits(out, d, 2);
  out.push_back('T');
  AppendDigits(out, rem / 3600, 2);
  out.push_back(':');
  AppendDigits(out, rem / 60 % 60, 2);
  out.push_back(':');
  AppendDigits(out, rem % 60, 2);
  if (nsec_ > 0) {
    int32_t n = nsec_;
    int width = 9;
    while (n % 10 == 0) {
      n /= 10;
      width--;
    }
    out.push_back('.');
    AppendDigits(out, n, width);
  }
  if (offset_ == 0) {
    out.push_back('Z');
  } else {
    const int o = offset_ < 0 ? -offset_ : offset_;
    out.push_back(offset_ < 0 ? '-' : '+');
    AppendDigits(out, o / 60, 2);
    out.push_back(':');
    AppendDigits(out, o % 60, 2);
  }
}

void ReadJSON(Reader& r, Time& t) {
  if (r.TryNull()) return;
  const std::string_view s = r.ReadStringRef();
  if (!r.Ok()) return;
  auto v = Time::Parse(s);
  if (!v) {
    r.FailWith(v.error());
    return;
  }
  t = *v;
}

void WriteJSON(Writer& w, const Time& t) {
  std::string& o = w.Value();
  o.push_back('"');
  t.AppendText(o);
  o.push_back('"');
}

// ---- identifiers and enums ----

void ReadJSON(Reader& r, NodeID& v) {
  if (!r.TryNull()) v = static_cast<NodeID>(r.ReadInt());
}
void WriteJSON(Writer& w, const NodeID& v) { w.Int(static_cast<int64_t>(v)); }
void ReadJSON(Reader& r, UserID& v) {
  if (!r.TryNull()) v = static_cast<UserID>(r.ReadInt());
}
void WriteJSON(Writer& w, const UserID& v) { w.Int(static_cast<int64_t>(v)); }

std::string String(MachineStatus s) {
  const auto i = static_cast<int32_t>(s);
  if (i >= 0 && i < 4) return std::string(kMachineStatusNames[i]);
  return Sprintf("machine-unknown(%d)", i);
}

std::expected<MachineStatus, Error> ParseMachineStatus(std::string_view text) {
  for (int i = 0; i < 4; i++) {
    if (text == kMachineStatusNames[i]) return static_cast<MachineStatus>(i);
  }
  constexpr std::string_view kOther = "machine-unknown(";
  if (text.starts_with(kOther) && text.ends_with(")")) {
    const std::string_view num = text.substr(kOther.size(), text.size() - kOther.size() - 1);
    int32_t v = 0;
    auto [p, ec] = std::from_chars(num.data(), num.data() + num.size(), v);
    if (ec == std::errc() && p == num.data() + num.size() && !num.empty())
      return static_cast<MachineStatus>(v);
  }
  return std::unexpected(Errorf("unknown MachineStatus %q", text));
}

void ReadJSON(Reader& r, MachineStatus& v) {
  if (r.TryNull()) return;
  const std::string_view s = r.ReadStringRef();
  if (!r.Ok()) return;
  auto st = ParseMachineStatus(s);
  if (!st) {
    r.FailWith(st.error());
    return;
  }
  v = *st;
}
void WriteJSON(Writer& w, const MachineStatus& v) { w.String(String(v)); }

void ReadJSON(Reader& r, RawJSON& v) {
  const std::string_view raw = r.Skip();
  if (r.Ok()) v.text.assign(raw);
}
void WriteJSON(Writer& w, const RawJSON& v) {
  if (v.IsNull()) {
    w.Null();
  } else {
    w.Raw(v.text);
  }
}

// ---- records ----

namespace {

// Raw bytes as base64 text.
struct Base64 {
  static void read(Reader& r, std::string& v) {
    if (r.TryNull()) return;
    const std::string_view b64 = r.ReadStringRef();
    if (r.Ok() && !types::jsonx::DecodeBase64(b64, v)) r.Fail("illegal base64 data");
  }
  static void write(Writer& w, const std::string& v) {
    std::string& o = w.Value();
    o.push_back('"');
    types::jsonx::AppendBase64(
        o, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(v.data()), v.size()));
    o.push_back('"');
  }
};

}  // namespace

constexpr std::tuple kServiceFields{WY_FIELD(Service, Proto), WY_FIELD(Service, Port),
                                    WY_FIELD(Service, Description, kOmitEmpty)};
WY_JSONX_CODEC(Service, kServiceFields)

// clang-format off
constexpr std::tuple kNetInfoFields{
    WY_FIELD(NetInfo, MappingVariesByDestIP), WY_FIELD(NetInfo, HairPinning), WY_FIELD(NetInfo, WorkingIPv6),
    WY_FIELD(NetInfo, OSHasIPv6), WY_FIELD(NetInfo, WorkingUDP), WY_FIELD(NetInfo, WorkingICMPv4),
    WY_FIELD(NetInfo, HavePortMap, kOmitEmpty), WY_FIELD(NetInfo, UPnP), WY_FIELD(NetInfo, PMP),
    WY_FIELD(NetInfo, PCP), WY_FIELD(NetInfo, PreferredRLAY), WY_FIELD(NetInfo, LinkType, kOmitEmpty),
    WY_FIELD(NetInfo, RLAYLatency, kOmitEmpty)};
// clang-format on
WY_JSONX_CODEC(NetInfo, kNetInfoFields)

// Every key is left out when empty.
// clang-format off
constexpr auto kHostinfoFields = types::jsonx::AllOmitEmpty(
    WY_FIELD(Hostinfo, IPNVersion), WY_FIELD(Hostinfo, FrontendLogID), WY_FIELD(Hostinfo, BackendLogID),
    WY_FIELD(Hostinfo, OS), WY_FIELD(Hostinfo, OSVersion), WY_FIELD(Hostinfo, Desktop),
    WY_FIELD(Hostinfo, Package), WY_FIELD(Hostinfo, DeviceModel), WY_FIELD(Hostinfo, Hostname),
    WY_FIELD(Hostinfo, ShieldsUp), WY_FIELD(Hostinfo, ShareeNode), WY_FIELD(Hostinfo, GoArch),
    WY_FIELD(Hostinfo, GoVersion), WY_FIELD(Hostinfo, RoutableIPs), WY_FIELD(Hostinfo, RequestTags),
    WY_FIELD(Hostinfo, Services), WY_FIELD(Hostinfo, NetInfo), Member("sshHostKeys", &Hostinfo::SSHHostKeys),
    WY_FIELD(Hostinfo, Cloud), WY_FIELD(Hostinfo, Userspace), WY_FIELD(Hostinfo, UserspaceRouter));
// clang-format on
WY_JSONX_CODEC(Hostinfo, kHostinfoFields)

// clang-format off
constexpr std::tuple kNodeFields{
    WY_FIELD(Node, ID), WY_FIELD(Node, StableID), WY_FIELD(Node, Name), WY_FIELD(Node, User),
    WY_FIELD(Node, Sharer, kOmitEmpty), WY_FIELD(Node, Key), WY_FIELD(Node, KeyExpiry),
    Member<Base64>("KeySignature", &Node::KeySignature, kOmitEmpty), WY_FIELD(Node, Machine),
    WY_FIELD(Node, DiscoKey), WY_FIELD(Node, Addresses), WY_FIELD(Node, AllowedIPs),
    WY_FIELD(Node, Endpoints, kOmitEmpty), WY_FIELD(Node, RLAY, kOmitEmpty), WY_FIELD(Node, Hostinfo),
    WY_FIELD(Node, Created), WY_FIELD(Node, Tags, kOmitEmpty), WY_FIELD(Node, PrimaryRoutes, kOmitEmpty),
    WY_FIELD(Node, LastSeen, kOmitEmpty), WY_FIELD(Node, Online, kOmitEmpty),
    WY_FIELD(Node, KeepAlive, kOmitEmpty), WY_FIELD(Node, MachineAuthorized, kOmitEmpty),
    WY_FIELD(Node, Capabilities, kOmitEmpty), WY_FIELD(Node, ComputedName, kOmitEmpty),
    WY_FIELD(Node, ComputedNameWithHost, kOmitEmpty)};
// clang-format on
WY_JSONX_CODEC(Node, kNodeFields)

constexpr std::tuple kUserProfileFields{
    WY_FIELD(UserProfile, ID), WY_FIELD(UserProfile, LoginName), WY_FIELD(UserProfile, DisplayName),
    WY_FIELD(UserProfile, ProfilePicURL), types::jsonx::Constant{"Roles", "[]"}};
WY_JSONX_CODEC(UserProfile, kUserProfileFields)

constexpr std::tuple kDNSResolverFields{WY_FIELD(DNSResolver, Addr, kOmitEmpty),
                                        WY_FIELD(DNSResolver, BootstrapResolution, kOmitEmpty)};
WY_JSONX_CODEC(DNSResolver, kDNSResolverFields)

constexpr std::tuple kDNSRecordFields{WY_FIELD(DNSRecord, Name), WY_FIELD(DNSRecord, Type, kOmitEmpty),
                                      WY_FIELD(DNSRecord, Value)};
WY_JSONX_CODEC(DNSRecord, kDNSRecordFields)

// clang-format off
constexpr std::tuple kDNSConfigFields{
    WY_FIELD(DNSConfig, Resolvers, kOmitEmpty), WY_FIELD(DNSConfig, FallbackResolvers, kOmitEmpty),
    WY_FIELD(DNSConfig, Routes, kOmitEmpty), WY_FIELD(DNSConfig, Domains, kOmitEmpty),
    WY_FIELD(DNSConfig, CertDomains, kOmitEmpty), WY_FIELD(DNSConfig, Proxied, kOmitEmpty),
    WY_FIELD(DNSConfig, PerDomain, kOmitEmpty), WY_FIELD(DNSConfig, Nameservers, kOmitEmpty),
    WY_FIELD(DNSConfig, ExtraRecords, kOmitEmpty), WY_FIELD(DNSConfig, ExitNodeFilteredSet)};
// clang-format on
WY_JSONX_CODEC(DNSConfig, kDNSConfigFields)

// clang-format off
constexpr std::tuple kRLAYNodeFields{
    WY_FIELD(RLAYNode, Name), WY_FIELD(RLAYNode, RegionID), WY_FIELD(RLAYNode, HostName),
    WY_FIELD(RLAYNode, CertName, kOmitEmpty), WY_FIELD(RLAYNode, IPv4, kOmitEmpty),
    WY_FIELD(RLAYNode, IPv6, kOmitEmpty), WY_FIELD(RLAYNode, STUNPort, kOmitEmpty),
    WY_FIELD(RLAYNode, STUNOnly, kOmitEmpty), WY_FIELD(RLAYNode, RLAYPort, kOmitEmpty),
    WY_FIELD(RLAYNode, InsecureForTests, kOmitEmpty), WY_FIELD(RLAYNode, STUNTestIP, kOmitEmpty)};
// clang-format on
WY_JSONX_CODEC(RLAYNode, kRLAYNodeFields)

constexpr std::tuple kRLAYRegionFields{WY_FIELD(RLAYRegion, RegionID), WY_FIELD(RLAYRegion, RegionCode),
                                       WY_FIELD(RLAYRegion, RegionName),
                                       WY_FIELD(RLAYRegion, Avoid, kOmitEmpty), WY_FIELD(RLAYRegion, Nodes)};
WY_JSONX_CODEC(RLAYRegion, kRLAYRegionFields)

constexpr std::tuple kRLAYMapFields{WY_FIELD(RLAYMap, Regions),
                                    Member("omitDefaultRegions", &RLAYMap::OmitDefaultRegions, kOmitEmpty)};
WY_JSONX_CODEC(RLAYMap, kRLAYMapFields)

constexpr std::tuple kOauth2TokenFields{Member("access_token", &Oauth2Token::AccessToken),
                                        Member("token_type", &Oauth2Token::TokenType, kOmitEmpty),
                                        Member("refresh_token", &Oauth2Token::RefreshToken, kOmitEmpty),
                                        Member("expiry", &Oauth2Token::Expiry)};
WY_JSONX_CODEC(Oauth2Token, kOauth2TokenFields)

// ---- names ----

std::string TrimSuffix(std::string_view name, std::string_view suffix) {
  std::string_view n = name;
  if (n.ends_with('.')) n.remove_suffix(1);
  if (suffix.ends_with('.')) suffix.remove_suffix(1);
  if (suffix.starts_with('.')) suffix.remove_prefix(1);
  std::string_view out = name;
  if (!suffix.empty() && n.size() > suffix.size() && n.ends_with(suffix) &&
      n[n.size() - suffix.size() - 1] == '.') {
    out = n.substr(0, n.size() - suffix.size());
  }
  if (out.ends_with('.')) out.remove_suffix(1);
  return std::string(out);
}

std::string SanitizeHostname(std::string_view h) {
  for (std::string_view s : {".local", ".localdomain", ".lan"}) {
    if (h.ends_with(s)) h.remove_suffix(s.size());
  }
  if (h.size() > 63) h = h.substr(0, 63);
  while (!h.empty() && !IsAlnum(h.front())) h.remove_prefix(1);
  while (!h.empty() && !IsAlnum(h.back())) h.remove_suffix(1);
  std::string out;
  out.reserve(h.size());
  for (char c : h) {
    if (c >= 'A' && c <= 'Z') {
      out.push_back(static_cast<char>(c + 32));
    } else if (IsAlnum(c) || c == '-') {
      out.push_back(c);
    } else if (c == ' ' || c == '.' || c == '@' || c == '_') {
      out.push_back('-');
    }
  }
  return out;
}

bool Node::IsExitNodeOffer() const {
  for (const auto& p : AllowedIPs) {
    if (IsExitRoute(p)) return true;
  }
  return false;
}

void Node::InitDisplayNames(std::string_view networkMagicDNSSuffix) {
  std::string name = TrimSuffix(Name, networkMagicDNSSuffix);
  std::string host;
  if (Hostinfo.Valid()) host = SanitizeHostname(Hostinfo->Hostname);
  if (ToLower(host) == ToLower(name)) host.clear();
  if (name.empty()) {
    name = std::move(host);
    host.clear();
  }
  if (name.empty()) name = Key.String();
  ComputedName = name;
  ComputedNameWithHost = host.empty() ? name : Sprintf("%s (%s)", name, host);
}

}  // namespace wy::knotcfg
