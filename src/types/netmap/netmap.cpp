#include "types/netmap/netmap.h"

#include <algorithm>
#include <tuple>

#include "types/jsonx/fields.h"

namespace wy::types::netmap {

using jsonx::Maybe;
using jsonx::Member;
using jsonx::Reader;
using jsonx::ReadJSON;
using jsonx::WriteJSON;
using jsonx::Writer;
using key::ReadJSON;
using key::WriteJSON;
using knotcfg::ReadJSON;
using knotcfg::WriteJSON;
using views::ReadJSON;
using views::WriteJSON;

const knotcfg::Node* NetworkMap::PeerWithStableID(std::string_view id) const {
  for (const auto& p : Peers) {
    if (p.StableID == id) return &p;
  }
  return nullptr;
}

const knotcfg::Node* NetworkMap::PeerByWyrelinkIP(std::string_view ip) const {
  for (const auto& p : Peers) {
    for (const auto& a : p.Addresses) {
      if (knotcfg::PrefixAddr(a) == ip) return &p;
    }
  }
  return nullptr;
}

std::string NetworkMap::GlintDNSSuffix() const {
  std::string_view n = Name;
  while (n.starts_with('.')) n.remove_prefix(1);
  while (n.ends_with('.')) n.remove_suffix(1);
  const size_t dot = n.find('.');
  return std::string(dot == std::string_view::npos ? n : n.substr(dot + 1));
}

namespace {

// Checked, then dropped: the private key is never kept or passed on.
struct Dropped {
  static void read(Reader& r, key::NodePrivate& v) {
    key::NodePrivate discard;
    ReadJSON(r, discard);
    v = key::NodePrivate();
  }
  static void write(Writer& w, const key::NodePrivate& v) { WriteJSON(w, v); }
};

// A peer takes at least ~400 bytes of JSON: reserving for what the rest of the
// text can hold spares the copies of a growing list (the untouched part of the
// reservation costs address space only).
struct PeerList {
  static void read(Reader& r, List<knotcfg::Node>& v) {
    v.reserve(std::min<size_t>(r.Remaining() / 400, 1 << 16));
    ReadJSON(r, v);
  }
  static void write(Writer& w, const List<knotcfg::Node>& v) { WriteJSON(w, v); }
};

}  // namespace

// clang-format off
constexpr std::tuple kNetworkMapFields{
    WY_FIELD(NetworkMap, SelfNode), WY_FIELD(NetworkMap, NodeKey),
    Member<Dropped>("PrivateKey", &NetworkMap::PrivateKey), WY_FIELD(NetworkMap, Expiry),
    WY_FIELD(NetworkMap, Name), WY_FIELD(NetworkMap, Addresses), WY_FIELD(NetworkMap, MachineStatus),
    WY_FIELD(NetworkMap, MachineKey), Member<PeerList>("Peers", &NetworkMap::Peers),
    WY_FIELD(NetworkMap, DNS), WY_FIELD(NetworkMap, Hostinfo), WY_FIELD(NetworkMap, PacketFilter),
    WY_FIELD(NetworkMap, SSHPolicy), WY_FIELD(NetworkMap, CollectServices), WY_FIELD(NetworkMap, RLAYMap),
    WY_FIELD(NetworkMap, Debug), WY_FIELD(NetworkMap, ControlHealth), WY_FIELD(NetworkMap, User),
    WY_FIELD(NetworkMap, Domain), WY_FIELD(NetworkMap, UserProfiles)};
// clang-format on
WY_JSONX_CODEC(NetworkMap, kNetworkMapFields)

std::shared_ptr<const NetworkMap> ReadNetworkMap(Reader& r) {
  if (r.TryNull()) return nullptr;
  auto nm = std::make_shared<NetworkMap>();
  ReadJSON(r, *nm);
  if (!r.Ok()) return nullptr;
  return nm;
}

std::expected<std::shared_ptr<const NetworkMap>, Error> DecodeNetworkMap(std::string_view json) {
  Reader r(json);
  auto nm = ReadNetworkMap(r);
  r.ExpectEnd();
  if (!r.Ok()) return std::unexpected(r.Err());
  return nm;
}

void EncodeNetworkMap(const NetworkMap& nm, std::string& out) {
  Writer w(out);
  WriteJSON(w, nm);
}

}  // namespace wy::types::netmap
