#pragma once

// The control-plane records the daemon hands the front end: nodes, host
// information, users, name-service and relay settings, and their identifiers.
// Records are plain values with the daemon's JSON keys as field names; once
// received they are shared read-only (views::View, shared_ptr<const>).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/fmt.h"
#include "types/jsonx/jsonx.h"
#include "types/key/key.h"
#include "types/opt/opt.h"
#include "types/views/views.h"

namespace wy::knotcfg {

using types::views::List;
using types::views::Map;
using types::views::View;
namespace key = types::key;
namespace opt = types::opt;

// Identifiers. Logs write them "nodeid:" / "userid:" and lower-case hex.
enum class NodeID : int64_t {};
enum class UserID : int64_t {};
std::string String(NodeID id);
std::string String(UserID id);
// Opaque, compared as a whole; empty means none.
using StableNodeID = std::string;

// Addresses ("100.64.0.1", "fd7a::1") and prefixes ("100.64.0.1/32") are kept
// in the daemon's text form; the invalid address is the empty text.
using IPAddr = std::string;
using IPPrefix = std::string;
// The address part of a prefix ("100.64.0.1/32" -> "100.64.0.1").
std::string_view PrefixAddr(std::string_view prefix);
// 0.0.0.0/0 or ::/0: a route that makes its node an exit node.
bool IsExitRoute(std::string_view prefix);

// An instant with the UTC offset it was written in, as the daemon's times
// are: JSON is RFC 3339 with fractional seconds (trailing zeros dropped) and
// "Z" for a zero offset. The zero time is "0001-01-01T00:00:00Z".
class Time {
 public:
  static constexpr std::string_view kZeroText = "0001-01-01T00:00:00Z";
  Time() = default;
  // UTC time from seconds and nanoseconds since the Unix epoch.
  static Time FromUnix(int64_t sec, int32_t nsec = 0, int16_t offsetMinutes = 0);
  // Reads the RFC 3339 form; anything else fails with "parsing time %q: ...".
  static std::expected<Time, Error> Parse(std::string_view text);

  bool IsZero() const { return sec_ == kZeroUnix && nsec_ == 0; }
  int64_t Unix() const { return sec_; }
  int32_t Nanosecond() const { return nsec_; }
  int16_t OffsetMinutes() const { return offset_; }
  void AppendText(std::string& out) const;
  std::string String() const {
    std::string s;
    AppendText(s);
    return s;
  }
  // The same instant (offsets aside), as the daemon's Equal compares times.
  friend bool operator==(const Time& a, const Time& b) { return a.sec_ == b.sec_ && a.nsec_ == b.nsec_; }

 private:
  static constexpr int64_t kZeroUnix = -62135596800;  // 0001-01-01T00:00:00Z
  int64_t sec_ = kZeroUnix;
  int32_t nsec_ = 0;
  int16_t offset_ = 0;
};
void ReadJSON(types::jsonx::Reader& r, Time& t);
void WriteJSON(types::jsonx::Writer& w, const Time& t);

enum class MachineStatus : int32_t {
  MachineUnknown = 0,
  MachineUnauthorized = 1,
  MachineAuthorized = 2,
  MachineInvalid = 3,
};
// "machine-unknown", ..., "machine-unknown(%d)" for other values.
std::string String(MachineStatus s);
// Reads the forms String writes; anything else fails with "unknown MachineStatus %q".
std::expected<MachineStatus, Error> ParseMachineStatus(std::string_view text);

struct Service {
  std::string Proto;
  int64_t Port = 0;
  std::string Description;  // left out when empty
  bool operator==(const Service&) const = default;
};

struct NetInfo {
  opt::Bool MappingVariesByDestIP, HairPinning, WorkingIPv6, OSHasIPv6, WorkingUDP, WorkingICMPv4;
  bool HavePortMap = false;
  opt::Bool UPnP, PMP, PCP;
  int64_t PreferredRLAY = 0;
  std::string LinkType;
  // Measurement name ("1-v4") to seconds.
  Map<std::string, double> RLAYLatency;
  bool operator==(const NetInfo&) const = default;
};

// Every key is left out when empty, false or zero.
struct Hostinfo {
  std::string IPNVersion, FrontendLogID, BackendLogID, OS, OSVersion;
  opt::Bool Desktop;
  std::string Package, DeviceModel, Hostname;
  bool ShieldsUp = false, ShareeNode = false;
  std::string GoArch, GoVersion;
  List<IPPrefix> RoutableIPs;
  List<std::string> RequestTags;
  List<Service> Services;
  std::optional<wy::knotcfg::NetInfo> NetInfo;
  List<std::string> SSHHostKeys;  // JSON "sshHostKeys"
  opt::Bool Cloud, Userspace, UserspaceRouter;
  bool operator==(const Hostinfo&) const = default;
};

struct Node {
  NodeID ID{};
  StableNodeID StableID;
  std::string Name;
  UserID User{};
  UserID Sharer{};  // left out when 0; > 0 means shared in
  key::NodePublic Key;
  Time KeyExpiry;
  std::string KeySignature;  // raw bytes (base64 in JSON), left out when empty
  key::MachinePublic Machine;
  key::DiscoPublic DiscoKey;
  List<IPPrefix> Addresses;
  List<IPPrefix> AllowedIPs;
  List<std::string> Endpoints;  // left out when empty
  std::string RLAY;             // left out when empty
  View<wy::knotcfg::Hostinfo> Hostinfo;
  Time Created;
  List<std::string> Tags;        // left out when empty
  List<IPPrefix> PrimaryRoutes;  // left out when empty
  std::optional<Time> LastSeen;  // left out when unknown
  std::optional<bool> Online;    // left out when unknown
  bool KeepAlive = false;
  bool MachineAuthorized = false;
  List<std::string> Capabilities;    // left out when empty
  std::string ComputedName;          // left out when empty
  std::string ComputedNameWithHost;  // left out when empty
  bool operator==(const Node&) const = default;

  // Whether AllowedIPs holds 0.0.0.0/0 or ::/0.
  bool IsExitNodeOffer() const;
  // Fills ComputedName and ComputedNameWithHost, given the network's name-service suffix.
  void InitDisplayNames(std::string_view networkMagicDNSSuffix);
  // ComputedNameWithHost when forOwner, else ComputedName.
  const std::string& DisplayName(bool forOwner) const {
    return forOwner ? ComputedNameWithHost : ComputedName;
  }
};

struct UserProfile {
  UserID ID{};
  std::string LoginName, DisplayName, ProfilePicURL;
  // "Roles" is always written as [] and ignored when read.
  bool operator==(const UserProfile&) const = default;
};

struct DNSResolver {
  std::string Addr;                  // left out when empty
  List<IPAddr> BootstrapResolution;  // left out when empty
  bool operator==(const DNSResolver&) const = default;
};

struct DNSRecord {
  std::string Name, Type, Value;  // Type left out when empty
  bool operator==(const DNSRecord&) const = default;
};

// Every key but ExitNodeFilteredSet is left out when empty.
struct DNSConfig {
  List<DNSResolver> Resolvers;
  List<DNSResolver> FallbackResolvers;
  Map<std::string, List<DNSResolver>> Routes;
  List<std::string> Domains;
  List<std::string> CertDomains;
  bool Proxied = false;
  bool PerDomain = false;
  List<IPAddr> Nameservers;
  List<DNSRecord> ExtraRecords;
  List<std::string> ExitNodeFilteredSet;
  bool operator==(const DNSConfig&) const = default;
};

struct RLAYNode {
  std::string Name;
  int64_t RegionID = 0;
  std::string HostName;
  std::string CertName, IPv4, IPv6;  // left out when empty
  int64_t STUNPort = 0;              // left out when 0
  bool STUNOnly = false;
  int64_t RLAYPort = 0;
  bool InsecureForTests = false;
  std::string STUNTestIP;
  bool operator==(const RLAYNode&) const = default;
};

struct RLAYRegion {
  int64_t RegionID = 0;
  std::string RegionCode, RegionName;
  bool Avoid = false;  // left out when false
  List<RLAYNode> Nodes;
  bool operator==(const RLAYRegion&) const = default;
};

struct RLAYMap {
  Map<int64_t, RLAYRegion> Regions;
  bool OmitDefaultRegions = false;  // JSON "omitDefaultRegions", left out when false
  bool operator==(const RLAYMap&) const = default;
};

struct Oauth2Token {
  std::string AccessToken;   // "access_token"
  std::string TokenType;     // "token_type", left out when empty
  std::string RefreshToken;  // "refresh_token", left out when empty
  Time Expiry;               // "expiry", always written
  bool operator==(const Oauth2Token&) const = default;
};

// A JSON value carried as it came (compacted and HTML-escaped when written);
// empty text is null.
struct RawJSON {
  std::string text;
  bool IsNull() const { return text.empty() || text == "null"; }
  bool operator==(const RawJSON&) const = default;
};

// `name` without `suffix` as whole labels (compared without a trailing dot,
// the suffix also without a leading dot), then without one trailing dot.
std::string TrimSuffix(std::string_view name, std::string_view suffix);
// A host name cut to a DNS label: see the .cpp for the rules.
std::string SanitizeHostname(std::string_view hostname);

// JSON codecs.
#define WY_KNOTCFG_CODEC(T)                     \
  void ReadJSON(types::jsonx::Reader& r, T& v); \
  void WriteJSON(types::jsonx::Writer& w, const T& v);
WY_KNOTCFG_CODEC(Service)
WY_KNOTCFG_CODEC(NetInfo)
WY_KNOTCFG_CODEC(Hostinfo)
WY_KNOTCFG_CODEC(Node)
WY_KNOTCFG_CODEC(UserProfile)
WY_KNOTCFG_CODEC(DNSResolver)
WY_KNOTCFG_CODEC(DNSRecord)
WY_KNOTCFG_CODEC(DNSConfig)
WY_KNOTCFG_CODEC(RLAYNode)
WY_KNOTCFG_CODEC(RLAYRegion)
WY_KNOTCFG_CODEC(RLAYMap)
WY_KNOTCFG_CODEC(Oauth2Token)
WY_KNOTCFG_CODEC(RawJSON)
WY_KNOTCFG_CODEC(NodeID)
WY_KNOTCFG_CODEC(UserID)
WY_KNOTCFG_CODEC(MachineStatus)
#undef WY_KNOTCFG_CODEC

}  // namespace wy::knotcfg
