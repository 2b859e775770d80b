#include "ipn/ipnstate/ipnstate.h"

// GCC 12 reports a false -Wrestrict in inlined std::string concatenation (its bug 105329).
#pragma GCC diagnostic ignored "-Wrestrict"

#include <gtest/gtest.h>

#include <string>

#include "base/fmt.h"

namespace wy::ipn::ipnstate {
namespace {

std::string K(char c) { return "nodekey:" + std::string(64, c); }

// A status as the local API returns it; peers are written in key order.
const std::string kStatus =
    R"j({"Version":"1.2.3","BackendState":"Running","AuthURL":"","WyrelinkIPs":["100.64.0.1","fd7a::1"],)j"
    R"j("Self":{"ID":"nSELF","PublicKey":")j" +
    K('1') +
    R"j(","HostName":"me","DNSName":"me.example.net.","OS":"windows","UserID":10,)j"
    R"j("WyrelinkIPs":["100.64.0.1"],"Addrs":null,"CurAddr":"","Relay":"fra","RxBytes":0,"TxBytes":0,)j"
    R"j("Created":"0001-01-01T00:00:00Z","LastWrite":"0001-01-01T00:00:00Z","LastSeen":"0001-01-01T00:00:00Z",)j"
    R"j("LastHandshake":"0001-01-01T00:00:00Z","Online":true,"KeepAlive":false,"ExitNode":false,)j"
    R"j("ExitNodeOption":false,"Active":false,"PeerAPIURL":["http://100.64.0.1:123"],)j"
    R"j("InNetworkMap":true,"InGlintSock":false,"InEngine":false},)j"
    R"j("Health":[],"GlintDNSSuffix":"example.net","CurrentWyrenet":{"Name":"a@b","GlintDNSSuffix":"example.net",)j"
    R"j("GlintDNSEnabled":true},"CertDomains":null,"Peer":{")j" +
    K('a') + R"j(":{"ID":"nA","PublicKey":")j" + K('a') +
    R"j(","HostName":"a \u003c1\u003e","DNSName":"a.example.net.","OS":"linux","UserID":11,)j"
    R"j("WyrelinkIPs":["100.64.0.2"],"Tags":[],"PrimaryRoutes":["10.0.0.0/8"],"Addrs":["192.0.2.1:41641"],)j"
    R"j("CurAddr":"192.0.2.1:41641","Relay":"","RxBytes":100,"TxBytes":200,"Created":"2026-01-01T00:00:00Z",)j"
    R"j("LastWrite":"2026-12-15T01:02:03.456Z","LastSeen":"0001-01-01T00:00:00Z",)j"
    R"j("LastHandshake":"2026-12-15T01:02:03Z","Online":true,"KeepAlive":false,"ExitNode":false,)j"
    R"j("ExitNodeOption":true,"Active":true,"PeerAPIURL":null,"sshHostKeys":["ssh-ed25519 AAAA"],)j"
    R"j("ShareeNode":true,"InNetworkMap":true,"InGlintSock":false,"InEngine":true},")j" +
    K('b') + R"j(":{"ID":"nB","PublicKey":")j" + K('b') +
    R"j(","HostName":"b","DNSName":"b.example.net.","OS":"","UserID":11,"WyrelinkIPs":null,"Addrs":null,)j"
    R"j("CurAddr":"","Relay":"","RxBytes":0,"TxBytes":0,"Created":"0001-01-01T00:00:00Z",)j"
    R"j("LastWrite":"0001-01-01T00:00:00Z","LastSeen":"0001-01-01T00:00:00Z","LastHandshake":"0001-01-01T00:00:00Z",)j"
    R"j("Online":false,"KeepAlive":false,"ExitNode":false,"ExitNodeOption":false,"Active":false,"PeerAPIURL":null,)j"
    R"j("InNetworkMap":true,"InGlintSock":false,"InEngine":false}},)j"
    R"j("User":{"10":{"ID":10,"LoginName":"a@b","DisplayName":"A","ProfilePicURL":"","Roles":[]}}})j";

TEST(Status, RoundTripAndPeerOrder) {
  auto st = DecodeStatus(kStatus);
  ASSERT_TRUE(st.has_value()) << st.error().Message();
  std::string out;
  EncodeStatus(**st, out);
  EXPECT_EQ(out, kStatus);

  const Status& s = **st;
  const auto peers = s.Peers();
  ASSERT_EQ(peers.size(), 2u);
  EXPECT_EQ(peers[0].MarshalText(), K('a'));
  EXPECT_EQ(peers[1].MarshalText(), K('b'));
  EXPECT_EQ(s.Peer.at(peers[0]).HostName, "a <1>");
  EXPECT_TRUE(s.Peer.at(peers[0]).ExitNodeOption);
  EXPECT_FALSE(s.ExitNodeStatus.has_value());
  ASSERT_TRUE(s.Self.has_value());
  EXPECT_EQ(s.Self->Relay, "fra");
}

TEST(Status, KeyOrderFromAnyInputOrder) {
  const std::string json = R"j({"Peer":{")j" + K('f') + R"j(":{"ID":"nF"},")j" + K('0') +
                           R"j(":{"ID":"n0"},")j" + K('7') + R"j(":{"ID":"n7"}}})j";
  auto st = DecodeStatus(json);
  ASSERT_TRUE(st.has_value());
  const auto peers = (*st)->Peers();
  ASSERT_EQ(peers.size(), 3u);
  EXPECT_EQ((*st)->Peer.at(peers[0]).ID, "n0");
  EXPECT_EQ((*st)->Peer.at(peers[1]).ID, "n7");
  EXPECT_EQ((*st)->Peer.at(peers[2]).ID, "nF");

  auto bad = DecodeStatus(R"j({"Peer":{"nodekey:12":{}}})j");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().Message(), "key hex has the wrong size, got 2 want 64");
}

TEST(Status, EmptyAndExitNodeForms) {
  auto st = DecodeStatus("{}");
  ASSERT_TRUE(st.has_value());
  std::string out;
  EncodeStatus(**st, out);
  EXPECT_EQ(out,
            R"j({"Version":"","BackendState":"","AuthURL":"","WyrelinkIPs":null,"Self":null,"Health":null,)j"
            R"j("GlintDNSSuffix":"","CurrentWyrenet":null,"CertDomains":null,"Peer":null,"User":null})j");

  Status s;
  s.ExitNodeStatus = ExitNodeStatus{"nX", true, {"100.64.0.9/32"}};
  out.clear();
  EncodeStatus(s, out);
  EXPECT_NE(
      out.find(
          R"j("Self":null,"ExitNodeStatus":{"ID":"nX","Online":true,"WyrelinkIPs":["100.64.0.9/32"]},)j"),
      std::string::npos);
}

TEST(EngineStatus, JSONAndText) {
  const std::string json =
      R"j({"RBytes":10,"WBytes":20,"NumLive":1,"LiveRLAYs":2,"LivePeers":{")j" + K('c') +
      R"j(":{"TxBytes":1,"RxBytes":2,"LastHandshake":"2026-12-15T00:00:00Z","NodeKey":")j" + K('c') +
      R"j("}}})j";
  EngineStatus es;
  ASSERT_FALSE(jsonx::DecodeText(json, es));
  std::string out;
  jsonx::Writer w(out);
  WriteJSON(w, es);
  EXPECT_EQ(out, json);
  EXPECT_EQ(Sprintf("%v", EngineStatus{}), "{0 0 0 0 map[]}");
}

TEST(PartialFile, LeavesOutEmptyPathAndFalseDone) {
  PartialFile f{"a.txt", {}, 10, 5, "", false};
  std::string out;
  jsonx::Writer w(out);
  WriteJSON(w, f);
  EXPECT_EQ(out, R"j({"Name":"a.txt","Started":"0001-01-01T00:00:00Z","DeclaredSize":10,"Received":5})j");
  PartialFile back;
  ASSERT_FALSE(jsonx::DecodeText(out, back));
  EXPECT_EQ(back, f);
}

}  // namespace
}  // namespace wy::ipn::ipnstate
