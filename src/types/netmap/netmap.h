#pragma once

// The network map the daemon pushes in its notifications. It is decoded once
// and shared read-only (shared_ptr<const NetworkMap>); the tray reads a few
// fields and the window process gets it re-encoded with the daemon's keys.

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "types/jsonx/jsonx.h"
#include "types/knotcfg/knotcfg.h"

namespace wy::types::netmap {

using knotcfg::List;
using knotcfg::Map;

struct NetworkMap {
  static constexpr std::string_view kGoType = "netmap.NetworkMap";

  std::optional<knotcfg::Node> SelfNode;  // null when absent
  key::NodePublic NodeKey;
  // Always the zero key here: decoding checks the daemon's value and drops it,
  // so it is never kept, shown or passed on.
  key::NodePrivate PrivateKey;
  knotcfg::Time Expiry;
  std::string Name;
  List<knotcfg::IPPrefix> Addresses;
  knotcfg::MachineStatus MachineStatus = knotcfg::MachineStatus::MachineUnknown;
  key::MachinePublic MachineKey;
  List<knotcfg::Node> Peers;  // in the daemon's order
  knotcfg::DNSConfig DNS;
  knotcfg::Hostinfo Hostinfo;
  knotcfg::RawJSON PacketFilter;  // list of match records, carried as it came
  knotcfg::RawJSON SSHPolicy;     // object or null, carried
  bool CollectServices = false;
  std::optional<knotcfg::RLAYMap> RLAYMap;  // null when absent
  knotcfg::RawJSON Debug;                   // object or null, carried
  List<std::string> ControlHealth;
  knotcfg::UserID User{};
  std::string Domain;
  Map<knotcfg::UserID, knotcfg::UserProfile> UserProfiles;

  // The first peer whose StableID is id, or null.
  const knotcfg::Node* PeerWithStableID(std::string_view id) const;
  // The first peer one of whose Addresses has the address ip, or null.
  const knotcfg::Node* PeerByWyrelinkIP(std::string_view ip) const;
  // Name without leading and trailing dots, then what follows its first dot
  // (all of it when it has none).
  std::string GlintDNSSuffix() const;
};

// Decoding: unknown keys are ignored; a malformed key text, optional boolean
// or machine status fails, as does JSON that is not a network map.
//
// From a reader positioned at the map's value (null gives an empty pointer):
// the way a Notify decoder takes the map from the middle of its own text
// without copying it first.
std::shared_ptr<const NetworkMap> ReadNetworkMap(jsonx::Reader& r);
// From a whole JSON text.
std::expected<std::shared_ptr<const NetworkMap>, Error> DecodeNetworkMap(std::string_view json);
void ReadJSON(jsonx::Reader& r, NetworkMap& nm);

// Appends the JSON of nm (keys in the daemon's order, HTML-safe escaping).
void EncodeNetworkMap(const NetworkMap& nm, std::string& out);
void WriteJSON(jsonx::Writer& w, const NetworkMap& nm);

}  // namespace wy::types::netmap
