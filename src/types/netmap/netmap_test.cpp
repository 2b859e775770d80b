#include "types/netmap/netmap.h"

// GCC 12 reports a false -Wrestrict in inlined std::string concatenation (its bug 105329).
#pragma GCC diagnostic ignored "-Wrestrict"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tools/netmapgen/netmapgen.h"

namespace wy::types::netmap {
namespace {

std::string Encode(const NetworkMap& nm) {
  std::string out;
  EncodeNetworkMap(nm, out);
  return out;
}

// A network map as the daemon writes it, with the forms that must survive a
// round trip: nulls, left-out keys, escapes, times, byte strings, raw members.
constexpr std::string_view kDaemonMap =
    R"j({"SelfNode":{"ID":1,"StableID":"nSELF","Name":"self.corp.example.net.","User":10,)j"
    R"j("Key":"nodekey:0101010101010101010101010101010101010101010101010101010101010101",)j"
    R"j("KeyExpiry":"2027-01-02T03:04:05.5Z","KeySignature":"AAEC",)j"
    R"j("Machine":"mkey:0202020202020202020202020202020202020202020202020202020202020202",)j"
    R"j("DiscoKey":"discokey:0303030303030303030303030303030303030303030303030303030303030303",)j"
    R"j("Addresses":["100.101.102.103/32","fd7a:115c:a1e0::1/128"],"AllowedIPs":["100.101.102.103/32"],)j"
    R"j("Endpoints":["192.0.2.1:41641"],"RLAY":"127.17.8.38:2",)j"
    R"j("Hostinfo":{"OS":"windows","Desktop":null,"Hostname":"Self \u003cPC\u003e","NetInfo":{)j"
    R"j("MappingVariesByDestIP":false,"HairPinning":null,"WorkingIPv6":true,"OSHasIPv6":true,"WorkingUDP":true,)j"
    R"j("WorkingICMPv4":null,"UPnP":false,"PMP":false,"PCP":null,"PreferredRLAY":2,"RLAYLatency":{"2-v4":0.0123}}},)j"
    R"j("Created":"2025-01-01T00:00:00Z","MachineAuthorized":true,"ComputedName":"self",)j"
    R"j("ComputedNameWithHost":"self (self-pc)"},)j"
    R"j("NodeKey":"nodekey:0101010101010101010101010101010101010101010101010101010101010101",)j"
    R"j("PrivateKey":"privkey:0000000000000000000000000000000000000000000000000000000000000000",)j"
    R"j("Expiry":"2027-01-02T03:04:05.5Z","Name":"self.corp.example.net.",)j"
    R"j("Addresses":["100.101.102.103/32"],"MachineStatus":"machine-unknown(9)",)j"
    R"j("MachineKey":"mkey:0202020202020202020202020202020202020202020202020202020202020202",)j"
    R"j("Peers":[{"ID":2,"StableID":"nPEER","Name":"exit.corp.example.net.","User":11,"Sharer":12,)j"
    R"j("Key":"nodekey:0404040404040404040404040404040404040404040404040404040404040404",)j"
    R"j("KeyExpiry":"0001-01-01T00:00:00Z",)j"
    R"j("Machine":"mkey:0505050505050505050505050505050505050505050505050505050505050505",)j"
    R"j("DiscoKey":"discokey:0606060606060606060606060606060606060606060606060606060606060606",)j"
    R"j("Addresses":["100.64.0.2/32"],"AllowedIPs":["100.64.0.2/32","0.0.0.0/0","::/0"],)j"
    R"j("Hostinfo":null,"Created":"2025-01-01T00:00:00+01:00","Tags":["tag:exit"],)j"
    R"j("PrimaryRoutes":["10.0.0.0/8"],"LastSeen":"2026-12-01T10:00:00Z","Online":false,)j"
    R"j("KeepAlive":true,"Capabilities":["cap\u0026x"],"ComputedName":"exit"}],)j"
    R"j("DNS":{"Resolvers":[{"Addr":"1.1.1.1"}],"Routes":{"corp.":null,"x.":[]},"Domains":["corp.example.net"],)j"
    R"j("ExtraRecords":[{"Name":"a.","Value":"1.2.3.4"}],"ExitNodeFilteredSet":[]},)j"
    R"j("Hostinfo":{},"PacketFilter":[{"IPProto":[6],"Srcs":["*"],"Dsts":[{"Net":"0.0.0.0/0","Ports":{"First":0,"Last":65535}}],"Caps":null}],)j"
    R"j("SSHPolicy":null,"CollectServices":false,)j"
    R"j("RLAYMap":{"Regions":{"10":{"RegionID":10,"RegionCode":"x","RegionName":"X \u2028","Nodes":[]},)j"
    R"j("2":{"RegionID":2,"RegionCode":"fra","RegionName":"Frankfurt","Avoid":true,"Nodes":[{"Name":"2a","RegionID":2,)j"
    R"j("HostName":"relay.example","IPv4":"198.51.100.1","STUNPort":-1,"STUNOnly":true}]}},"omitDefaultRegions":true},)j"
    R"j("Debug":{"SleepSeconds":1.5},"ControlHealth":null,"User":10,"Domain":"corp.example.net",)j"
    R"j("UserProfiles":{"10":{"ID":10,"LoginName":"a@corp","DisplayName":"A","ProfilePicURL":"","Roles":[]},)j"
    R"j("11":{"ID":11,"LoginName":"b@corp","DisplayName":"B \u0026 C","ProfilePicURL":"https://x/?a=1\u0026b=2","Roles":[]}}})j";

TEST(NetworkMap, DaemonFormsSurviveARoundTrip) {
  auto nm = DecodeNetworkMap(kDaemonMap);
  ASSERT_TRUE(nm.has_value()) << nm.error().Message();
  EXPECT_EQ(Encode(**nm), kDaemonMap);

  const NetworkMap& m = **nm;
  ASSERT_TRUE(m.SelfNode.has_value());
  EXPECT_EQ(m.SelfNode->Hostinfo->Hostname, "Self <PC>");
  EXPECT_EQ(m.SelfNode->KeySignature, std::string("\0\1\2", 3));
  EXPECT_EQ(m.MachineStatus, static_cast<knotcfg::MachineStatus>(9));
  ASSERT_EQ(m.Peers.size(), 1u);
  EXPECT_TRUE(m.Peers[0].IsExitNodeOffer());
  EXPECT_EQ(m.Peers[0].Online, std::optional<bool>(false));
  EXPECT_EQ(m.Peers[0].Sharer, knotcfg::UserID{12});
  EXPECT_TRUE(m.Peers[0].KeyExpiry.IsZero());
  EXPECT_EQ(m.UserProfiles.at(knotcfg::UserID{11}).DisplayName, "B & C");
}

TEST(NetworkMap, DecodingIsLenientOnlyWhereItMayBe) {
  // Unknown keys are ignored, wherever they are.
  auto nm = DecodeNetworkMap(R"j({"New":[{"a":1}],"Name":"x.y.","Peers":[{"Name":"p","Extra":{"b":[]}}]})j");
  ASSERT_TRUE(nm.has_value());
  EXPECT_EQ((*nm)->Name, "x.y.");
  EXPECT_EQ((*nm)->Peers.at(0).Name, "p");

  struct Case {
    std::string_view json, err;
  };
  const Case cases[] = {
      {R"j({"NodeKey":"nodekey:00"})j", "key hex has the wrong size, got 2 want 64"},
      {R"j({"MachineStatus":"machine-lost"})j", "unknown MachineStatus \"machine-lost\""},
      {R"j({"Hostinfo":{"Cloud":"yes"}})j", "invalid opt.Bool value \"\\\"yes\\\"\""},
      {R"j({"Peers":[{"Key":"mkey:00"}]})j", "key hex string doesn't have expected type prefix nodekey:"},
  };
  for (const Case& c : cases) {
    auto bad = DecodeNetworkMap(c.json);
    ASSERT_FALSE(bad.has_value()) << c.json;
    EXPECT_EQ(bad.error().Message(), c.err);
  }
  for (std::string_view broken : {"", "{", R"j({"Peers":[{"ID":1},]})j", R"j({"Name":"x"} trailing)j"}) {
    EXPECT_FALSE(DecodeNetworkMap(broken).has_value()) << broken;
  }
  auto withPrivate = DecodeNetworkMap(R"j({"PrivateKey":"privkey:)j" + std::string(64, '7') + "\"}");
  ASSERT_TRUE(withPrivate.has_value());
  EXPECT_TRUE((*withPrivate)->PrivateKey.IsZero());
  EXPECT_NE(Encode(**withPrivate).find("\"PrivateKey\":\"privkey:" + std::string(64, '0')),
            std::string::npos);
  EXPECT_FALSE(DecodeNetworkMap(R"j({"PrivateKey":"nodekey:)j" + std::string(64, '7') + "\"}").has_value());

  auto null = DecodeNetworkMap("null");
  ASSERT_TRUE(null.has_value());
  EXPECT_EQ(*null, nullptr);
}

TEST(NetworkMap, EmptyMapForms) {
  auto nm = DecodeNetworkMap("{}");
  ASSERT_TRUE(nm.has_value());
  const std::string zero(64, '0');
  EXPECT_EQ(
      Encode(**nm),
      R"j({"SelfNode":null,"NodeKey":"nodekey:)j" + zero + R"j(","PrivateKey":"privkey:)j" + zero +
          R"j(","Expiry":"0001-01-01T00:00:00Z","Name":"","Addresses":null,"MachineStatus":"machine-unknown",)j"
          R"j("MachineKey":"mkey:)j" +
          zero +
          R"j(","Peers":null,"DNS":{"ExitNodeFilteredSet":null},"Hostinfo":{},"PacketFilter":null,)j"
          R"j("SSHPolicy":null,"CollectServices":false,"RLAYMap":null,"Debug":null,"ControlHealth":null,)j"
          R"j("User":0,"Domain":"","UserProfiles":null})j");
}

TEST(NetworkMap, Lookups) {
  NetworkMap nm;
  knotcfg::Node a, b;
  a.StableID = "nA";
  a.Addresses = {"100.64.0.1/32", "fd7a::1/128"};
  b.StableID = "nB";
  b.Addresses = {"100.64.0.2/32"};
  nm.Peers = {a, b};
  EXPECT_EQ(nm.PeerWithStableID("nB"), &nm.Peers[1]);
  EXPECT_EQ(nm.PeerWithStableID("n"), nullptr);
  EXPECT_EQ(nm.PeerByWyrelinkIP("fd7a::1"), &nm.Peers[0]);
  EXPECT_EQ(nm.PeerByWyrelinkIP("100.64.0.2"), &nm.Peers[1]);
  EXPECT_EQ(nm.PeerByWyrelinkIP("100.64.0.3"), nullptr);

  struct Case {
    std::string_view name, suffix;
  };
  for (const Case& c : {Case{"host.corp.example.net.", "corp.example.net"}, Case{".host.x.", "x"},
                        Case{"host", "host"}, Case{"", ""}}) {
    nm.Name = c.name;
    EXPECT_EQ(nm.GlintDNSSuffix(), c.suffix) << c.name;
  }
}

TEST(NetworkMap, GeneratedNotifyRoundTrip) {
  tools::netmapgen::Options o;
  o.peers = 1000;
  const std::string msg = tools::netmapgen::GenerateNotify(o, "1.2.3");

  // Take the map from its place inside the notification, as the notification decoder does.
  jsonx::Reader r(msg);
  std::shared_ptr<const NetworkMap> nm;
  std::string_view k;
  ASSERT_TRUE(r.BeginObject());
  while (r.NextKey(k)) {
    if (k == "NetMap") {
      nm = ReadNetworkMap(r);
    } else {
      r.Skip();
    }
  }
  r.ExpectEnd();
  ASSERT_TRUE(r.Ok()) << r.Err().Message();
  ASSERT_NE(nm, nullptr);
  ASSERT_EQ(nm->Peers.size(), 1000u);

  const std::string again = tools::netmapgen::NotifyJSON("1.2.3", nm.get());
  EXPECT_EQ(again, msg);  // byte for byte
  // And the same JSON forms as an independent parser sees them.
  EXPECT_EQ(nlohmann::json::parse(again), nlohmann::json::parse(msg));

  const auto parsed = nlohmann::json::parse(msg)["NetMap"];
  int exits = 0;
  for (const auto& p : nm->Peers) exits += p.IsExitNodeOffer();
  EXPECT_GT(exits, 50);
  EXPECT_EQ(nm->Peers[5].ComputedName, parsed["Peers"][5]["ComputedName"].get<std::string>());
  EXPECT_TRUE(parsed["UserProfiles"]["3"]["Roles"].is_array());
  EXPECT_NE(msg.find("\\u0026"), std::string::npos);  // escapes were exercised
}

}  // namespace
}  // namespace wy::types::netmap
