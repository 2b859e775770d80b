#include "types/netmap/netmap.h"

#include <algorithm>
#include <array>

namespace wy::types::netmap {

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

void ReadJSON(Reader& r, NetworkMap& v) {
  static constexpr std::array<std::string_view, 20> kNames = {
      "SelfNode",   "NodeKey", "PrivateKey",    "Expiry",   "Name",         "Addresses",   "MachineStatus",
      "MachineKey", "Peers",   "DNS",           "Hostinfo", "PacketFilter", "SSHPolicy",   "CollectServices",
      "RLAYMap",    "Debug",   "ControlHealth", "User",     "Domain",       "UserProfiles"};
  if (r.TryNull() || !r.BeginObject()) return;
  std::string_view k;
  int hint = 0;
  while (r.NextKey(k)) {
    const int i = Reader::Match(k, kNames, hint);
    hint = i + 1;
    switch (i) {
      case 0:
        if (r.TryNull()) {
          v.SelfNode.reset();
        } else {
          ReadJSON(r, v.SelfNode.emplace());
        }
        break;
      case 1:
        ReadJSON(r, v.NodeKey);
        break;
      case 2: {
        // Checked, then dropped: the private key is never kept or passed on.
        key::NodePrivate discard;
        ReadJSON(r, discard);
        v.PrivateKey = key::NodePrivate();
        break;
      }
      case 3:
        ReadJSON(r, v.Expiry);
        break;
      case 4:
        ReadJSON(r, v.Name);
        break;
      case 5:
        ReadJSON(r, v.Addresses);
        break;
      case 6:
        ReadJSON(r, v.MachineStatus);
        break;
      case 7:
        ReadJSON(r, v.MachineKey);
        break;
      case 8:
        // A peer takes at least ~400 bytes of JSON: reserving for what the
        // rest of the text can hold spares the copies of a growing list (the
        // untouched part of the reservation costs address space only).
        v.Peers.reserve(std::min<size_t>(r.Remaining() / 400, 1 << 16));
        ReadJSON(r, v.Peers);
        break;
      case 9:
        ReadJSON(r, v.DNS);
        break;
      case 10:
        ReadJSON(r, v.Hostinfo);
        break;
      case 11:
        ReadJSON(r, v.PacketFilter);
        break;
      case 12:
        ReadJSON(r, v.SSHPolicy);
        break;
      case 13:
        ReadJSON(r, v.CollectServices);
        break;
      case 14:
        if (r.TryNull()) {
          v.RLAYMap.reset();
        } else {
          ReadJSON(r, v.RLAYMap.emplace());
        }
        break;
      case 15:
        ReadJSON(r, v.Debug);
        break;
      case 16:
        ReadJSON(r, v.ControlHealth);
        break;
      case 17:
        ReadJSON(r, v.User);
        break;
      case 18:
        ReadJSON(r, v.Domain);
        break;
      case 19:
        ReadJSON(r, v.UserProfiles);
        break;
      default:
        r.Skip();
    }
  }
}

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

void WriteJSON(Writer& w, const NetworkMap& v) {
  auto member = [&w](std::string_view name, const auto& x) {
    w.Key(name);
    WriteJSON(w, x);
  };
  w.BeginObject();
  w.Key("SelfNode");
  if (v.SelfNode) {
    WriteJSON(w, *v.SelfNode);
  } else {
    w.Null();
  }
  member("NodeKey", v.NodeKey);
  member("PrivateKey", v.PrivateKey);
  member("Expiry", v.Expiry);
  member("Name", v.Name);
  member("Addresses", v.Addresses);
  member("MachineStatus", v.MachineStatus);
  member("MachineKey", v.MachineKey);
  member("Peers", v.Peers);
  member("DNS", v.DNS);
  member("Hostinfo", v.Hostinfo);
  member("PacketFilter", v.PacketFilter);
  member("SSHPolicy", v.SSHPolicy);
  member("CollectServices", v.CollectServices);
  w.Key("RLAYMap");
  if (v.RLAYMap) {
    WriteJSON(w, *v.RLAYMap);
  } else {
    w.Null();
  }
  member("Debug", v.Debug);
  member("ControlHealth", v.ControlHealth);
  member("User", v.User);
  member("Domain", v.Domain);
  member("UserProfiles", v.UserProfiles);
  w.EndObject();
}

void EncodeNetworkMap(const NetworkMap& nm, std::string& out) {
  Writer w(out);
  WriteJSON(w, nm);
}

}  // namespace wy::types::netmap
