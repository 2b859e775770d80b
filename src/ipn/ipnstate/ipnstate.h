#pragma once

// The daemon's status record (fetched from the local API) and the engine
// counters and file transfers that ride in its notifications. Decoded once,
// shared read-only.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "types/jsonx/jsonx.h"
#include "types/key/key.h"
#include "types/knotcfg/knotcfg.h"

namespace wy::ipn::ipnstate {

using knotcfg::List;
using knotcfg::Map;
namespace key = types::key;
namespace jsonx = types::jsonx;

struct PeerStatusLite {
  int64_t TxBytes = 0, RxBytes = 0;
  knotcfg::Time LastHandshake;
  key::NodePublic NodeKey;
  bool operator==(const PeerStatusLite&) const = default;
  void Format(FmtState& s, char) const;
};

struct EngineStatus {
  static constexpr std::string_view kGoType = "ipn.EngineStatus";
  int64_t RBytes = 0, WBytes = 0;
  int64_t NumLive = 0;
  int64_t LiveRLAYs = 0;
  Map<key::NodePublic, PeerStatusLite> LivePeers;
  bool operator==(const EngineStatus&) const = default;
  // Go's default text form: {RBytes WBytes NumLive LiveRLAYs map[...]}.
  void Format(FmtState& s, char) const;
};

struct PartialFile {
  std::string Name;
  knotcfg::Time Started;
  int64_t DeclaredSize = 0;
  int64_t Received = 0;
  std::string PartialPath;  // left out when empty
  bool Done = false;        // left out when false
  bool operator==(const PartialFile&) const = default;
};

struct PeerStatus {
  knotcfg::StableNodeID ID;
  key::NodePublic PublicKey;
  std::string HostName;
  std::string DNSName;
  std::string OS;
  knotcfg::UserID UserID{};
  List<knotcfg::IPAddr> WyrelinkIPs;
  List<std::string> Tags;                 // left out when absent
  List<knotcfg::IPPrefix> PrimaryRoutes;  // left out when absent
  List<std::string> Addrs;
  std::string CurAddr;
  std::string Relay;
  int64_t RxBytes = 0, TxBytes = 0;
  knotcfg::Time Created, LastWrite, LastSeen, LastHandshake;
  bool Online = false;
  bool KeepAlive = false;
  bool ExitNode = false;
  bool ExitNodeOption = false;
  bool Active = false;
  List<std::string> PeerAPIURL;
  List<std::string> Capabilities;  // left out when empty
  List<std::string> SSHHostKeys;   // JSON "sshHostKeys", left out when empty
  bool ShareeNode = false;         // left out when false
  bool InNetworkMap = false, InGlintSock = false, InEngine = false;
  bool operator==(const PeerStatus&) const = default;
};

struct ExitNodeStatus {
  knotcfg::StableNodeID ID;
  bool Online = false;
  List<knotcfg::IPPrefix> WyrelinkIPs;
  bool operator==(const ExitNodeStatus&) const = default;
};

struct WyrenetStatus {
  std::string Name;
  std::string GlintDNSSuffix;
  bool GlintDNSEnabled = false;
  bool operator==(const WyrenetStatus&) const = default;
};

struct Status {
  static constexpr std::string_view kGoType = "ipnstate.Status";
  std::string Version;
  std::string BackendState;
  std::string AuthURL;
  List<knotcfg::IPAddr> WyrelinkIPs;
  std::optional<PeerStatus> Self;                          // null when absent
  std::optional<ipnstate::ExitNodeStatus> ExitNodeStatus;  // left out when absent
  List<std::string> Health;
  std::string GlintDNSSuffix;
  std::optional<WyrenetStatus> CurrentWyrenet;  // null when absent
  List<std::string> CertDomains;
  Map<key::NodePublic, PeerStatus> Peer;
  Map<knotcfg::UserID, knotcfg::UserProfile> User;
  bool operator==(const Status&) const = default;

  // The keys of Peer in key order.
  std::vector<key::NodePublic> Peers() const;
};

#define WY_IPNSTATE_CODEC(T)             \
  void ReadJSON(jsonx::Reader& r, T& v); \
  void WriteJSON(jsonx::Writer& w, const T& v);
WY_IPNSTATE_CODEC(PeerStatusLite)
WY_IPNSTATE_CODEC(EngineStatus)
WY_IPNSTATE_CODEC(PartialFile)
WY_IPNSTATE_CODEC(PeerStatus)
WY_IPNSTATE_CODEC(ExitNodeStatus)
WY_IPNSTATE_CODEC(WyrenetStatus)
WY_IPNSTATE_CODEC(Status)
#undef WY_IPNSTATE_CODEC

std::expected<std::shared_ptr<const Status>, Error> DecodeStatus(std::string_view json);
// Appends the JSON of st.
void EncodeStatus(const Status& st, std::string& out);

}  // namespace wy::ipn::ipnstate
