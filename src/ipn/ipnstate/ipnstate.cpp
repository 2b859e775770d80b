#include "ipn/ipnstate/ipnstate.h"

#include <tuple>

#include "base/fmt.h"
#include "types/jsonx/fields.h"

namespace wy::ipn::ipnstate {

using jsonx::Maybe;
using jsonx::Member;
using jsonx::Reader;
using jsonx::ReadFields;
using jsonx::WriteFields;
using jsonx::Writer;

constexpr auto kOmitEmpty = jsonx::Omit::kEmpty;
constexpr auto kOmitNull = jsonx::Omit::kNull;

constexpr std::tuple kPeerStatusLiteFields{
    WY_FIELD(PeerStatusLite, TxBytes), WY_FIELD(PeerStatusLite, RxBytes),
    WY_FIELD(PeerStatusLite, LastHandshake), WY_FIELD(PeerStatusLite, NodeKey)};
WY_JSONX_CODEC(PeerStatusLite, kPeerStatusLiteFields)
void PeerStatusLite::Format(FmtState& s, char) const { jsonx::FormatFields<kPeerStatusLiteFields>(s, *this); }

constexpr std::tuple kEngineStatusFields{WY_FIELD(EngineStatus, RBytes), WY_FIELD(EngineStatus, WBytes),
                                         WY_FIELD(EngineStatus, NumLive), WY_FIELD(EngineStatus, LiveRLAYs),
                                         WY_FIELD(EngineStatus, LivePeers)};
WY_JSONX_CODEC(EngineStatus, kEngineStatusFields)
void EngineStatus::Format(FmtState& s, char) const { jsonx::FormatFields<kEngineStatusFields>(s, *this); }

// clang-format off
constexpr std::tuple kPartialFileFields{
    WY_FIELD(PartialFile, Name), WY_FIELD(PartialFile, Started), WY_FIELD(PartialFile, DeclaredSize),
    WY_FIELD(PartialFile, Received), WY_FIELD(PartialFile, PartialPath, kOmitEmpty),
    WY_FIELD(PartialFile, Done, kOmitEmpty)};
// clang-format on
WY_JSONX_CODEC(PartialFile, kPartialFileFields)

// clang-format off
constexpr std::tuple kPeerStatusFields{
    WY_FIELD(PeerStatus, ID), WY_FIELD(PeerStatus, PublicKey), WY_FIELD(PeerStatus, HostName),
    WY_FIELD(PeerStatus, DNSName), WY_FIELD(PeerStatus, OS), WY_FIELD(PeerStatus, UserID),
    WY_FIELD(PeerStatus, WyrelinkIPs), WY_FIELD(PeerStatus, Tags, kOmitNull),
    WY_FIELD(PeerStatus, PrimaryRoutes, kOmitNull), WY_FIELD(PeerStatus, Addrs),
    WY_FIELD(PeerStatus, CurAddr), WY_FIELD(PeerStatus, Relay), WY_FIELD(PeerStatus, RxBytes),
    WY_FIELD(PeerStatus, TxBytes), WY_FIELD(PeerStatus, Created), WY_FIELD(PeerStatus, LastWrite),
    WY_FIELD(PeerStatus, LastSeen), WY_FIELD(PeerStatus, LastHandshake), WY_FIELD(PeerStatus, Online),
    WY_FIELD(PeerStatus, KeepAlive), WY_FIELD(PeerStatus, ExitNode), WY_FIELD(PeerStatus, ExitNodeOption),
    WY_FIELD(PeerStatus, Active), WY_FIELD(PeerStatus, PeerAPIURL),
    WY_FIELD(PeerStatus, Capabilities, kOmitEmpty),
    Member("sshHostKeys", &PeerStatus::SSHHostKeys, kOmitEmpty), WY_FIELD(PeerStatus, ShareeNode, kOmitEmpty),
    WY_FIELD(PeerStatus, InNetworkMap), WY_FIELD(PeerStatus, InGlintSock), WY_FIELD(PeerStatus, InEngine)};
// clang-format on
WY_JSONX_CODEC(PeerStatus, kPeerStatusFields)

constexpr std::tuple kExitNodeStatusFields{WY_FIELD(ExitNodeStatus, ID), WY_FIELD(ExitNodeStatus, Online),
                                           WY_FIELD(ExitNodeStatus, WyrelinkIPs)};
WY_JSONX_CODEC(ExitNodeStatus, kExitNodeStatusFields)

constexpr std::tuple kWyrenetStatusFields{WY_FIELD(WyrenetStatus, Name),
                                          WY_FIELD(WyrenetStatus, GlintDNSSuffix),
                                          WY_FIELD(WyrenetStatus, GlintDNSEnabled)};
WY_JSONX_CODEC(WyrenetStatus, kWyrenetStatusFields)

// clang-format off
constexpr std::tuple kStatusFields{
    WY_FIELD(Status, Version), WY_FIELD(Status, BackendState), WY_FIELD(Status, AuthURL),
    WY_FIELD(Status, WyrelinkIPs), WY_FIELD(Status, Self), WY_FIELD(Status, ExitNodeStatus, kOmitEmpty),
    WY_FIELD(Status, Health), WY_FIELD(Status, GlintDNSSuffix), WY_FIELD(Status, CurrentWyrenet),
    WY_FIELD(Status, CertDomains), WY_FIELD(Status, Peer), WY_FIELD(Status, User)};
// clang-format on
WY_JSONX_CODEC(Status, kStatusFields)

std::vector<key::NodePublic> Status::Peers() const {
  std::vector<key::NodePublic> keys;
  keys.reserve(Peer.size());
  for (const auto& [k, _] : Peer) keys.push_back(k);  // std::map: already in key order
  return keys;
}

std::expected<std::shared_ptr<const Status>, Error> DecodeStatus(std::string_view json) {
  auto st = std::make_shared<Status>();
  if (Error err = jsonx::DecodeText(json, *st)) return std::unexpected(err);
  return st;
}

void EncodeStatus(const Status& st, std::string& out) {
  Writer w(out);
  WriteJSON(w, st);
}

}  // namespace wy::ipn::ipnstate
