#include "ipn/ipnstate/ipnstate.h"

#include <array>

#include "base/fmt.h"

namespace wy::ipn::ipnstate {

using jsonx::Reader;
using jsonx::ReadJSON;
using jsonx::ReadObject;
using jsonx::WriteJSON;
using jsonx::Writer;
using key::ReadJSON;
using key::WriteJSON;
using knotcfg::ReadJSON;
using knotcfg::WriteJSON;
using types::views::ReadJSON;
using types::views::WriteJSON;

namespace {

template <class T>
void Member(Writer& w, std::string_view name, const T& v) {
  w.Key(name);
  WriteJSON(w, v);
}
template <class T>
void OmitAbsent(Writer& w, std::string_view name, const List<T>& v) {
  if (!v.empty() || !v.null) Member(w, name, v);
}
template <class T>
void OmitEmpty(Writer& w, std::string_view name, const List<T>& v) {
  if (!v.empty()) Member(w, name, v);
}
template <class T>
void ReadOptional(Reader& r, std::optional<T>& v) {
  if (r.TryNull()) {
    v.reset();
  } else {
    ReadJSON(r, v.emplace());
  }
}

}  // namespace

void EngineStatus::Format(FmtState& s, char) const {
  const std::map<key::NodePublic, PeerStatusLite>& peers = LivePeers;
  s.Struct({{"RBytes", RBytes},
            {"WBytes", WBytes},
            {"NumLive", NumLive},
            {"LiveRLAYs", LiveRLAYs},
            {"LivePeers", peers}});
}

void ReadJSON(Reader& r, PeerStatusLite& v) {
  static constexpr std::array<std::string_view, 4> kNames = {"TxBytes", "RxBytes", "LastHandshake",
                                                             "NodeKey"};
  ReadObject(r, kNames, [&](int i) {
    switch (i) {
      case 0:
        return ReadJSON(r, v.TxBytes);
      case 1:
        return ReadJSON(r, v.RxBytes);
      case 2:
        return ReadJSON(r, v.LastHandshake);
      default:
        return ReadJSON(r, v.NodeKey);
    }
  });
}
void WriteJSON(Writer& w, const PeerStatusLite& v) {
  w.BeginObject();
  Member(w, "TxBytes", v.TxBytes);
  Member(w, "RxBytes", v.RxBytes);
  Member(w, "LastHandshake", v.LastHandshake);
  Member(w, "NodeKey", v.NodeKey);
  w.EndObject();
}

void ReadJSON(Reader& r, EngineStatus& v) {
  static constexpr std::array<std::string_view, 5> kNames = {"RBytes", "WBytes", "NumLive", "LiveRLAYs",
                                                             "LivePeers"};
  ReadObject(r, kNames, [&](int i) {
    switch (i) {
      case 0:
        return ReadJSON(r, v.RBytes);
      case 1:
        return ReadJSON(r, v.WBytes);
      case 2:
        return ReadJSON(r, v.NumLive);
      case 3:
        return ReadJSON(r, v.LiveRLAYs);
      default:
        return ReadJSON(r, v.LivePeers);
    }
  });
}
void WriteJSON(Writer& w, const EngineStatus& v) {
  w.BeginObject();
  Member(w, "RBytes", v.RBytes);
  Member(w, "WBytes", v.WBytes);
  Member(w, "NumLive", v.NumLive);
  Member(w, "LiveRLAYs", v.LiveRLAYs);
  Member(w, "LivePeers", v.LivePeers);
  w.EndObject();
}

void ReadJSON(Reader& r, PartialFile& v) {
  static constexpr std::array<std::string_view, 6> kNames = {"Name",     "Started",     "DeclaredSize",
                                                             "Received", "PartialPath", "Done"};
  ReadObject(r, kNames, [&](int i) {
    switch (i) {
      case 0:
        return ReadJSON(r, v.Name);
      case 1:
        return ReadJSON(r, v.Started);
      case 2:
        return ReadJSON(r, v.DeclaredSize);
      case 3:
        return ReadJSON(r, v.Received);
      case 4:
        return ReadJSON(r, v.PartialPath);
      default:
        return ReadJSON(r, v.Done);
    }
  });
}
void WriteJSON(Writer& w, const PartialFile& v) {
  w.BeginObject();
  Member(w, "Name", v.Name);
  Member(w, "Started", v.Started);
  Member(w, "DeclaredSize", v.DeclaredSize);
  Member(w, "Received", v.Received);
  if (!v.PartialPath.empty()) Member(w, "PartialPath", v.PartialPath);
  if (v.Done) Member(w, "Done", v.Done);
  w.EndObject();
}

void ReadJSON(Reader& r, PeerStatus& v) {
  static constexpr std::array<std::string_view, 30> kNames = {
      "ID",           "PublicKey",   "HostName",      "DNSName",        "OS",          "UserID",
      "WyrelinkIPs",  "Tags",        "PrimaryRoutes", "Addrs",          "CurAddr",     "Relay",
      "RxBytes",      "TxBytes",     "Created",       "LastWrite",      "LastSeen",    "LastHandshake",
      "Online",       "KeepAlive",   "ExitNode",      "ExitNodeOption", "Active",      "PeerAPIURL",
      "Capabilities", "sshHostKeys", "ShareeNode",    "InNetworkMap",   "InGlintSock", "InEngine"};
  ReadObject(r, kNames, [&](int i) {
    switch (i) {
      case 0:
        return ReadJSON(r, v.ID);
      case 1:
        return ReadJSON(r, v.PublicKey);
      case 2:
        return ReadJSON(r, v.HostName);
      case 3:
        return ReadJSON(r, v.DNSName);
      case 4:
        return ReadJSON(r, v.OS);
      case 5:
        return ReadJSON(r, v.UserID);
      case 6:
        return ReadJSON(r, v.WyrelinkIPs);
      case 7:
        return ReadJSON(r, v.Tags);
      case 8:
        return ReadJSON(r, v.PrimaryRoutes);
      case 9:
        return ReadJSON(r, v.Addrs);
      case 10:
        return ReadJSON(r, v.CurAddr);
      case 11:
        return ReadJSON(r, v.Relay);
      case 12:
        return ReadJSON(r, v.RxBytes);
      case 13:
        return ReadJSON(r, v.TxBytes);
      case 14:
        return ReadJSON(r, v.Created);
      case 15:
        return ReadJSON(r, v.LastWrite);
      case 16:
        return ReadJSON(r, v.LastSeen);
      case 17:
        return ReadJSON(r, v.LastHandshake);
      case 18:
        return ReadJSON(r, v.Online);
      case 19:
        return ReadJSON(r, v.KeepAlive);
      case 20:
        return ReadJSON(r, v.ExitNode);
      case 21:
        return ReadJSON(r, v.ExitNodeOption);
      case 22:
        return ReadJSON(r, v.Active);
      case 23:
        return ReadJSON(r, v.PeerAPIURL);
      case 24:
        return ReadJSON(r, v.Capabilities);
      case 25:
        return ReadJSON(r, v.SSHHostKeys);
      case 26:
        return ReadJSON(r, v.ShareeNode);
      case 27:
        return ReadJSON(r, v.InNetworkMap);
      case 28:
        return ReadJSON(r, v.InGlintSock);
      default:
        return ReadJSON(r, v.InEngine);
    }
  });
}
void WriteJSON(Writer& w, const PeerStatus& v) {
  w.BeginObject();
  Member(w, "ID", v.ID);
  Member(w, "PublicKey", v.PublicKey);
  Member(w, "HostName", v.HostName);
  Member(w, "DNSName", v.DNSName);
  Member(w, "OS", v.OS);
  Member(w, "UserID", v.UserID);
  Member(w, "WyrelinkIPs", v.WyrelinkIPs);
  OmitAbsent(w, "Tags", v.Tags);
  OmitAbsent(w, "PrimaryRoutes", v.PrimaryRoutes);
  Member(w, "Addrs", v.Addrs);
  Member(w, "CurAddr", v.CurAddr);
  Member(w, "Relay", v.Relay);
  Member(w, "RxBytes", v.RxBytes);
  Member(w, "TxBytes", v.TxBytes);
  Member(w, "Created", v.Created);
  Member(w, "LastWrite", v.LastWrite);
  Member(w, "LastSeen", v.LastSeen);
  Member(w, "LastHandshake", v.LastHandshake);
  Member(w, "Online", v.Online);
  Member(w, "KeepAlive", v.KeepAlive);
  Member(w, "ExitNode", v.ExitNode);
  Member(w, "ExitNodeOption", v.ExitNodeOption);
  Member(w, "Active", v.Active);
  Member(w, "PeerAPIURL", v.PeerAPIURL);
  OmitEmpty(w, "Capabilities", v.Capabilities);
  OmitEmpty(w, "sshHostKeys", v.SSHHostKeys);
  if (v.ShareeNode) Member(w, "ShareeNode", v.ShareeNode);
  Member(w, "InNetworkMap", v.InNetworkMap);
  Member(w, "InGlintSock", v.InGlintSock);
  Member(w, "InEngine", v.InEngine);
  w.EndObject();
}

void ReadJSON(Reader& r, ExitNodeStatus& v) {
  static constexpr std::array<std::string_view, 3> kNames = {"ID", "Online", "WyrelinkIPs"};
  ReadObject(r, kNames, [&](int i) {
    switch (i) {
      case 0:
        return ReadJSON(r, v.ID);
      case 1:
        return ReadJSON(r, v.Online);
      default:
        return ReadJSON(r, v.WyrelinkIPs);
    }
  });
}
void WriteJSON(Writer& w, const ExitNodeStatus& v) {
  w.BeginObject();
  Member(w, "ID", v.ID);
  Member(w, "Online", v.Online);
  Member(w, "WyrelinkIPs", v.WyrelinkIPs);
  w.EndObject();
}

void ReadJSON(Reader& r, WyrenetStatus& v) {
  static constexpr std::array<std::string_view, 3> kNames = {"Name", "GlintDNSSuffix", "GlintDNSEnabled"};
  ReadObject(r, kNames, [&](int i) {
    switch (i) {
      case 0:
        return ReadJSON(r, v.Name);
      case 1:
        return ReadJSON(r, v.GlintDNSSuffix);
      default:
        return ReadJSON(r, v.GlintDNSEnabled);
    }
  });
}
void WriteJSON(Writer& w, const WyrenetStatus& v) {
  w.BeginObject();
  Member(w, "Name", v.Name);
  Member(w, "GlintDNSSuffix", v.GlintDNSSuffix);
  Member(w, "GlintDNSEnabled", v.GlintDNSEnabled);
  w.EndObject();
}

void ReadJSON(Reader& r, Status& v) {
  static constexpr std::array<std::string_view, 12> kNames = {
      "Version", "BackendState",   "AuthURL",        "WyrelinkIPs", "Self", "ExitNodeStatus",
      "Health",  "GlintDNSSuffix", "CurrentWyrenet", "CertDomains", "Peer", "User"};
  ReadObject(r, kNames, [&](int i) {
    switch (i) {
      case 0:
        return ReadJSON(r, v.Version);
      case 1:
        return ReadJSON(r, v.BackendState);
      case 2:
        return ReadJSON(r, v.AuthURL);
      case 3:
        return ReadJSON(r, v.WyrelinkIPs);
      case 4:
        return ReadOptional(r, v.Self);
      case 5:
        return ReadOptional(r, v.ExitNodeStatus);
      case 6:
        return ReadJSON(r, v.Health);
      case 7:
        return ReadJSON(r, v.GlintDNSSuffix);
      case 8:
        return ReadOptional(r, v.CurrentWyrenet);
      case 9:
        return ReadJSON(r, v.CertDomains);
      case 10:
        return ReadJSON(r, v.Peer);
      default:
        return ReadJSON(r, v.User);
    }
  });
}
void WriteJSON(Writer& w, const Status& v) {
  w.BeginObject();
  Member(w, "Version", v.Version);
  Member(w, "BackendState", v.BackendState);
  Member(w, "AuthURL", v.AuthURL);
  Member(w, "WyrelinkIPs", v.WyrelinkIPs);
  w.Key("Self");
  if (v.Self) {
    WriteJSON(w, *v.Self);
  } else {
    w.Null();
  }
  if (v.ExitNodeStatus) Member(w, "ExitNodeStatus", *v.ExitNodeStatus);
  Member(w, "Health", v.Health);
  Member(w, "GlintDNSSuffix", v.GlintDNSSuffix);
  w.Key("CurrentWyrenet");
  if (v.CurrentWyrenet) {
    WriteJSON(w, *v.CurrentWyrenet);
  } else {
    w.Null();
  }
  Member(w, "CertDomains", v.CertDomains);
  Member(w, "Peer", v.Peer);
  Member(w, "User", v.User);
  w.EndObject();
}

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
