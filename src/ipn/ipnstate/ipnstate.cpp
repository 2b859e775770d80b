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
    Member("TxBytes", &PeerStatusLite::TxBytes),
    Member("RxBytes", &PeerStatusLite::RxBytes),
    Member("LastHandshake", &PeerStatusLite::LastHandshake),
    Member("NodeKey", &PeerStatusLite::NodeKey),
};
void ReadJSON(Reader& r, PeerStatusLite& v) { ReadFields<kPeerStatusLiteFields>(r, v); }
void WriteJSON(Writer& w, const PeerStatusLite& v) { WriteFields<kPeerStatusLiteFields>(w, v); }
void PeerStatusLite::Format(FmtState& s, char) const { jsonx::FormatFields<kPeerStatusLiteFields>(s, *this); }

constexpr std::tuple kEngineStatusFields{
    Member("RBytes", &EngineStatus::RBytes),       Member("WBytes", &EngineStatus::WBytes),
    Member("NumLive", &EngineStatus::NumLive),     Member("LiveRLAYs", &EngineStatus::LiveRLAYs),
    Member("LivePeers", &EngineStatus::LivePeers),
};
void ReadJSON(Reader& r, EngineStatus& v) { ReadFields<kEngineStatusFields>(r, v); }
void WriteJSON(Writer& w, const EngineStatus& v) { WriteFields<kEngineStatusFields>(w, v); }
void EngineStatus::Format(FmtState& s, char) const { jsonx::FormatFields<kEngineStatusFields>(s, *this); }

constexpr std::tuple kPartialFileFields{
    Member("Name", &PartialFile::Name),
    Member("Started", &PartialFile::Started),
    Member("DeclaredSize", &PartialFile::DeclaredSize),
    Member("Received", &PartialFile::Received),
    Member("PartialPath", &PartialFile::PartialPath, kOmitEmpty),
    Member("Done", &PartialFile::Done, kOmitEmpty),
};
void ReadJSON(Reader& r, PartialFile& v) { ReadFields<kPartialFileFields>(r, v); }
void WriteJSON(Writer& w, const PartialFile& v) { WriteFields<kPartialFileFields>(w, v); }

constexpr std::tuple kPeerStatusFields{
    Member("ID", &PeerStatus::ID),
    Member("PublicKey", &PeerStatus::PublicKey),
    Member("HostName", &PeerStatus::HostName),
    Member("DNSName", &PeerStatus::DNSName),
    Member("OS", &PeerStatus::OS),
    Member("UserID", &PeerStatus::UserID),
    Member("WyrelinkIPs", &PeerStatus::WyrelinkIPs),
    Member("Tags", &PeerStatus::Tags, kOmitNull),
    Member("PrimaryRoutes", &PeerStatus::PrimaryRoutes, kOmitNull),
    Member("Addrs", &PeerStatus::Addrs),
    Member("CurAddr", &PeerStatus::CurAddr),
    Member("Relay", &PeerStatus::Relay),
    Member("RxBytes", &PeerStatus::RxBytes),
    Member("TxBytes", &PeerStatus::TxBytes),
    Member("Created", &PeerStatus::Created),
    Member("LastWrite", &PeerStatus::LastWrite),
    Member("LastSeen", &PeerStatus::LastSeen),
    Member("LastHandshake", &PeerStatus::LastHandshake),
    Member("Online", &PeerStatus::Online),
    Member("KeepAlive", &PeerStatus::KeepAlive),
    Member("ExitNode", &PeerStatus::ExitNode),
    Member("ExitNodeOption", &PeerStatus::ExitNodeOption),
    Member("Active", &PeerStatus::Active),
    Member("PeerAPIURL", &PeerStatus::PeerAPIURL),
    Member("Capabilities", &PeerStatus::Capabilities, kOmitEmpty),
    Member("sshHostKeys", &PeerStatus::SSHHostKeys, kOmitEmpty),
    Member("ShareeNode", &PeerStatus::ShareeNode, kOmitEmpty),
    Member("InNetworkMap", &PeerStatus::InNetworkMap),
    Member("InGlintSock", &PeerStatus::InGlintSock),
    Member("InEngine", &PeerStatus::InEngine),
};
void ReadJSON(Reader& r, PeerStatus& v) { ReadFields<kPeerStatusFields>(r, v); }
void WriteJSON(Writer& w, const PeerStatus& v) { WriteFields<kPeerStatusFields>(w, v); }

constexpr std::tuple kExitNodeStatusFields{
    Member("ID", &ExitNodeStatus::ID),
    Member("Online", &ExitNodeStatus::Online),
    Member("WyrelinkIPs", &ExitNodeStatus::WyrelinkIPs),
};
void ReadJSON(Reader& r, ExitNodeStatus& v) { ReadFields<kExitNodeStatusFields>(r, v); }
void WriteJSON(Writer& w, const ExitNodeStatus& v) { WriteFields<kExitNodeStatusFields>(w, v); }

constexpr std::tuple kWyrenetStatusFields{
    Member("Name", &WyrenetStatus::Name),
    Member("GlintDNSSuffix", &WyrenetStatus::GlintDNSSuffix),
    Member("GlintDNSEnabled", &WyrenetStatus::GlintDNSEnabled),
};
void ReadJSON(Reader& r, WyrenetStatus& v) { ReadFields<kWyrenetStatusFields>(r, v); }
void WriteJSON(Writer& w, const WyrenetStatus& v) { WriteFields<kWyrenetStatusFields>(w, v); }

constexpr std::tuple kStatusFields{
    Member("Version", &Status::Version),
    Member("BackendState", &Status::BackendState),
    Member("AuthURL", &Status::AuthURL),
    Member("WyrelinkIPs", &Status::WyrelinkIPs),
    Member<Maybe>("Self", &Status::Self),
    Member<Maybe>("ExitNodeStatus", &Status::ExitNodeStatus, kOmitEmpty),
    Member("Health", &Status::Health),
    Member("GlintDNSSuffix", &Status::GlintDNSSuffix),
    Member<Maybe>("CurrentWyrenet", &Status::CurrentWyrenet),
    Member("CertDomains", &Status::CertDomains),
    Member("Peer", &Status::Peer),
    Member("User", &Status::User),
};
void ReadJSON(Reader& r, Status& v) { ReadFields<kStatusFields>(r, v); }
void WriteJSON(Writer& w, const Status& v) { WriteFields<kStatusFields>(w, v); }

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
