#include "ipn/prefs.h"

#include <gtest/gtest.h>

#include <mutex>

#include "base/stdlog.h"
#include "base/testing/log_capture.h"
#include "ipn/ipnstate/ipnstate.h"

namespace wy::ipn {
namespace {

namespace key = types::key;

key::NodePrivate nodeKey(uint8_t b) {
  key::Raw32 raw{};
  raw.fill(b);
  return key::NodePrivate::FromRaw32(raw);
}

TEST(PrefsTest, DecodingStartsFromDefaults) {
  for (std::string_view in : {"", "{}", "null", "{\"Unknown\":[1,{\"a\":2}]}"}) {
    auto [p, err] = PrefsFromBytes(in);
    EXPECT_FALSE(err) << in;
    EXPECT_TRUE(p.RouteAll && p.AllowSingleHosts && p.CorpDNS) << in;
    EXPECT_FALSE(p.WantRunning) << in;
    EXPECT_EQ(p.NetfilterMode, preftype::NetfilterMode::On) << in;
    EXPECT_TRUE(p.Equals(DecodeDefaultPrefs())) << in;
  }
  auto [p, err] = PrefsFromBytes(R"({"RouteAll":false,"WantRunning":true,"NetfilterMode":0})");
  EXPECT_FALSE(err);
  EXPECT_FALSE(p.RouteAll);
  EXPECT_TRUE(p.WantRunning && p.CorpDNS);
  EXPECT_EQ(p.NetfilterMode, preftype::NetfilterMode::Off);
}

TEST(PersistTest, RoundTripAndFieldForms) {
  const std::string json = R"({"PrivateMachineKey":"privkey:)" + std::string(64, '0') +
                           R"(","PrivateNodeKey":"privkey:)" + std::string(64, '1') +
                           R"(","OldPrivateNodeKey":"privkey:)" + std::string(64, '0') +
                           R"(","Provider":"github","LoginName":"ann"})";
  Persist p;
  ASSERT_FALSE(types::jsonx::DecodeText(json, p));
  std::string out;
  types::jsonx::Writer w(out);
  WriteJSON(w, p);
  EXPECT_EQ(out, json);
  // The %v forms use the member names and never show a private key.
  EXPECT_EQ(Sprintf("%+v", p),
            "{LegacyFrontendPrivateMachineKey:privkey:zero PrivateNodeKey:privkey:<redacted> "
            "OldPrivateNodeKey:privkey:zero Provider:github LoginName:ann}");
}

TEST(PrefsTest, BarePersistIsTheOlderStoredForm) {
  auto [withName, err] = PrefsFromBytes(R"({"PrivateNodeKey":"privkey:)" + std::string(64, '1') +
                                        R"(","Provider":"","LoginName":"ann@example.com"})");
  ASSERT_FALSE(err);
  ASSERT_TRUE(withName.Persist);
  EXPECT_EQ(withName.Persist->LoginName, "ann@example.com");
  EXPECT_TRUE(withName.Persist->PrivateNodeKey.Equal(nodeKey(0x11)));
  Prefs want = DecodeDefaultPrefs();
  want.Persist = withName.Persist;
  EXPECT_TRUE(withName.Equals(want));

  // Without a provider or login name the same object is read as preferences,
  // whose keys it does not have.
  auto [noName, err2] = PrefsFromBytes(R"({"PrivateNodeKey":"privkey:)" + std::string(64, '1') +
                                       R"(","Provider":"","LoginName":"","WantRunning":true})");
  ASSERT_FALSE(err2);
  EXPECT_FALSE(noName.Persist);
  EXPECT_TRUE(noName.WantRunning);
}

TEST(PrefsTest, DecodeErrorsKeepWhatWasRead) {
  wy::testing::LogCapture log;
  struct Case {
    std::string in, wantErr;
  };
  const Case cases[] = {
      {R"({"WantRunning":true,"RouteAll":"yes","CorpDNS":false})", "expected true or false"},
      {R"({"WantRunning":true,"ExitNodeIP":"100.64.0.300"})",
       R"(ParseIP("100.64.0.300"): unable to parse IP)"},
      {R"({"WantRunning":true,"AdvertiseRoutes":["10.0.0.0/33"]})",
       R"(netaddr.ParseIPPrefix("10.0.0.0/33"): invalid IP prefix)"},
      {R"({"WantRunning":true,"Config":{"PrivateNodeKey":"privkey:12"}})",
       "key hex has the wrong size, got 2 want 64"},
      {R"({"WantRunning":true,"Hostname":"ab)", "unexpected end of JSON input"},
  };
  for (const auto& c : cases) {
    auto [p, err] = PrefsFromBytes(c.in);
    ASSERT_TRUE(err) << c.in;
    EXPECT_NE(err.Message().find(c.wantErr), std::string::npos) << err.Message();
    EXPECT_TRUE(p.WantRunning) << "fields before the fault are kept: " << c.in;
    EXPECT_TRUE(p.CorpDNS) << c.in;
  }
  EXPECT_NE(log.text().find("Prefs parse: "), std::string::npos);
}

// Stored preferences hold the node's private keys: a record that does not
// decode is logged as a redacted excerpt.
TEST(PrefsTest, ParseFailureLogShowsNoKey) {
  wy::testing::LogCapture log;
  const std::string hex(64, 'c');
  const std::string in = R"({"Config":{"PrivateNodeKey":"privkey:)" + hex + R"("},"Hostname":")" +
                         std::string(1 << 20, 'h') + R"(","WantRunning":"yes"})";
  auto [p, err] = PrefsFromBytes(in);
  ASSERT_TRUE(err);
  const std::string text = log.text();
  EXPECT_NE(text.find("Prefs parse: "), std::string::npos);
  EXPECT_EQ(text.find(hex.substr(0, 8)), std::string::npos) << text.substr(0, 300);
  EXPECT_LT(text.size(), 2000u);
}

TEST(PrefsTest, ToBytes) {
  const std::string want =
      "{\n"
      "\t\"ControlURL\": \"\",\n"
      "\t\"RouteAll\": true,\n"
      "\t\"AllowSingleHosts\": true,\n"
      "\t\"ExitNodeID\": \"\",\n"
      "\t\"ExitNodeIP\": \"\",\n"
      "\t\"ExitNodeAllowLANAccess\": false,\n"
      "\t\"CorpDNS\": true,\n"
      "\t\"RunSSH\": false,\n"
      "\t\"WantRunning\": false,\n"
      "\t\"LoggedOut\": false,\n"
      "\t\"ShieldsUp\": false,\n"
      "\t\"AdvertiseTags\": null,\n"
      "\t\"Hostname\": \"\",\n"
      "\t\"NotepadURLs\": false,\n"
      "\t\"AdvertiseRoutes\": null,\n"
      "\t\"NoSNAT\": false,\n"
      "\t\"NetfilterMode\": 2,\n"
      "\t\"Config\": null\n"
      "}";
  EXPECT_EQ(DecodeDefaultPrefs().ToBytes(), want);

  Prefs p = DecodeDefaultPrefs();
  p.ForceDaemon = true;
  p.OperatorUser = "op";
  p.Hostname = "<a&b>\xE2\x80\xA8";
  p.AdvertiseTags = std::vector<std::string>{};
  p.Persist.emplace().LoginName = "ann";
  const std::string b = p.ToBytes();
  EXPECT_NE(b.find("\t\"Hostname\": \"\\u003ca\\u0026b\\u003e\\u2028\",\n"), std::string::npos) << b;
  EXPECT_NE(b.find("\t\"AdvertiseTags\": [],\n"), std::string::npos) << b;
  EXPECT_NE(b.find("\t\"ForceDaemon\": true,\n\t\"AdvertiseRoutes\""), std::string::npos) << b;
  EXPECT_NE(b.find("\t\"OperatorUser\": \"op\",\n\t\"Config\": {\n\t\t\"PrivateMachineKey\": \"privkey:00"),
            std::string::npos)
      << b;
  EXPECT_NE(b.find("\t\t\"LoginName\": \"ann\"\n\t}\n}"), std::string::npos) << b;
}

Prefs fullPrefs() {
  Prefs p;
  p.ControlURL = "https://c.example";
  p.RouteAll = true;
  p.ExitNodeID = "n1";
  p.ExitNodeIP = "fd7a::1";
  p.ExitNodeAllowLANAccess = true;
  p.CorpDNS = true;
  p.RunSSH = true;
  p.WantRunning = true;
  p.LoggedOut = true;
  p.ShieldsUp = true;
  p.AdvertiseTags = std::vector<std::string>{"tag:a", "tag:b"};
  p.Hostname = "box";
  p.NotepadURLs = true;
  p.ForceDaemon = true;
  p.AdvertiseRoutes = std::vector<std::string>{"10.0.0.0/8", "fd00::/8"};
  p.NoSNAT = true;
  p.NetfilterMode = preftype::NetfilterMode::NoDivert;
  p.OperatorUser = "op";
  p.Persist.emplace();
  p.Persist->PrivateNodeKey = nodeKey(7);
  p.Persist->Provider = "github";
  p.Persist->LoginName = "ann";
  return p;
}

TEST(PrefsTest, RoundTripAndClone) {
  const Prefs p = fullPrefs();
  auto [back, err] = PrefsFromBytes(p.ToBytes());
  ASSERT_FALSE(err);
  EXPECT_TRUE(back.Equals(p));
  EXPECT_EQ(back.ToBytes(), p.ToBytes());

  Prefs c = p.Clone();
  EXPECT_TRUE(c.Equals(p));
  c.AdvertiseRoutes->push_back("::/0");
  c.Persist->LoginName = "bob";
  EXPECT_EQ(p.AdvertiseRoutes->size(), 2u) << "a clone owns its lists";
  EXPECT_EQ(p.Persist->LoginName, "ann") << "a clone owns its Persist";
}

// Every key with a value, in the order the daemon and older stored files use.
TEST(PrefsTest, FullRecordForms) {
  const std::string k0 = "privkey:" + std::string(64, '0');
  std::string hex7;
  for (int i = 0; i < 32; ++i) hex7 += "07";
  const Prefs p = fullPrefs();
  EXPECT_EQ(p.ToBytes(),
            "{\n"
            "\t\"ControlURL\": \"https://c.example\",\n"
            "\t\"RouteAll\": true,\n"
            "\t\"AllowSingleHosts\": false,\n"
            "\t\"ExitNodeID\": \"n1\",\n"
            "\t\"ExitNodeIP\": \"fd7a::1\",\n"
            "\t\"ExitNodeAllowLANAccess\": true,\n"
            "\t\"CorpDNS\": true,\n"
            "\t\"RunSSH\": true,\n"
            "\t\"WantRunning\": true,\n"
            "\t\"LoggedOut\": true,\n"
            "\t\"ShieldsUp\": true,\n"
            "\t\"AdvertiseTags\": [\n"
            "\t\t\"tag:a\",\n"
            "\t\t\"tag:b\"\n"
            "\t],\n"
            "\t\"Hostname\": \"box\",\n"
            "\t\"NotepadURLs\": true,\n"
            "\t\"ForceDaemon\": true,\n"
            "\t\"AdvertiseRoutes\": [\n"
            "\t\t\"10.0.0.0/8\",\n"
            "\t\t\"fd00::/8\"\n"
            "\t],\n"
            "\t\"NoSNAT\": true,\n"
            "\t\"NetfilterMode\": 1,\n"
            "\t\"OperatorUser\": \"op\",\n"
            "\t\"Config\": {\n"
            "\t\t\"PrivateMachineKey\": \"" +
                k0 +
                "\",\n"
                "\t\t\"PrivateNodeKey\": \"privkey:" +
                hex7 +
                "\",\n"
                "\t\t\"OldPrivateNodeKey\": \"" +
                k0 +
                "\",\n"
                "\t\t\"Provider\": \"github\",\n"
                "\t\t\"LoginName\": \"ann\"\n"
                "\t}\n"
                "}");
  EXPECT_EQ(
      EncodePrefs(p),
      "{\"ControlURL\":\"https://c.example\",\"RouteAll\":true,\"AllowSingleHosts\":false,"
      "\"ExitNodeID\":\"n1\",\"ExitNodeIP\":\"fd7a::1\",\"ExitNodeAllowLANAccess\":true,\"CorpDNS\":true,"
      "\"RunSSH\":true,\"WantRunning\":true,\"LoggedOut\":true,\"ShieldsUp\":true,"
      "\"AdvertiseTags\":[\"tag:a\",\"tag:b\"],\"Hostname\":\"box\",\"NotepadURLs\":true,"
      "\"ForceDaemon\":true,\"AdvertiseRoutes\":[\"10.0.0.0/8\",\"fd00::/8\"],\"NoSNAT\":true,"
      "\"NetfilterMode\":1,\"OperatorUser\":\"op\",\"Config\":{\"PrivateMachineKey\":\"" +
          k0 + "\",\"PrivateNodeKey\":\"privkey:" + hex7 + "\",\"OldPrivateNodeKey\":\"" + k0 +
          "\",\"Provider\":\"github\",\"LoginName\":\"ann\"}}");

  EXPECT_EQ(
      Sprintf("%#v", p),
      "ipn.Prefs{ControlURL:\"https://c.example\", RouteAll:true, AllowSingleHosts:false, "
      "ExitNodeID:\"n1\", ExitNodeIP:\"fd7a::1\", ExitNodeAllowLANAccess:true, CorpDNS:true, RunSSH:true, "
      "WantRunning:true, LoggedOut:true, ShieldsUp:true, AdvertiseTags:[]string{\"tag:a\", \"tag:b\"}, "
      "Hostname:\"box\", NotepadURLs:true, ForceDaemon:true, "
      "AdvertiseRoutes:[]string{\"10.0.0.0/8\", \"fd00::/8\"}, NoSNAT:true, NetfilterMode:1, "
      "OperatorUser:\"op\", Persist:persist.Persist{LegacyFrontendPrivateMachineKey:privkey:zero, "
      "PrivateNodeKey:privkey:<redacted>, OldPrivateNodeKey:privkey:zero, Provider:\"github\", "
      "LoginName:\"ann\"}}");
  EXPECT_EQ(
      Sprintf("%#v", Prefs{}),
      "ipn.Prefs{ControlURL:\"\", RouteAll:false, AllowSingleHosts:false, ExitNodeID:\"\", "
      "ExitNodeIP:\"\", ExitNodeAllowLANAccess:false, CorpDNS:false, RunSSH:false, WantRunning:false, "
      "LoggedOut:false, ShieldsUp:false, AdvertiseTags:[]string{}, Hostname:\"\", NotepadURLs:false, "
      "ForceDaemon:false, AdvertiseRoutes:[]string{}, NoSNAT:false, NetfilterMode:0, OperatorUser:\"\", "
      "Persist:(*persist.Persist)(nil)}");
  // Other verbs go to each field; %+v is the text form, as for any Stringer.
  EXPECT_EQ(
      Sprintf("%d", p),
      "{%!d(string=https://c.example) %!d(bool=true) %!d(bool=false) %!d(string=n1) %!d(string=fd7a::1) "
      "%!d(bool=true) %!d(bool=true) %!d(bool=true) %!d(bool=true) %!d(bool=true) %!d(bool=true) "
      "[%!d(string=tag:a) %!d(string=tag:b)] %!d(string=box) %!d(bool=true) %!d(bool=true) "
      "[%!d(string=10.0.0.0/8) %!d(string=fd00::/8)] %!d(bool=true) 1 %!d(string=op) "
      "{privkey:zero privkey:<redacted> privkey:zero %!d(string=github) %!d(string=ann)}}");
  EXPECT_EQ(Sprintf("%+v", p), p.Pretty());
}

// Keys match in any order and regardless of case, as the daemon's decoder
// matches them; unknown keys are skipped.
TEST(PrefsTest, DecodingMatchesKeysLoosely) {
  auto [p, err] = PrefsFromBytes(
      R"({"config":{"LoginName":"ann"},"Unknown":{"x":[1]},"netfiltermode":1,"WANTRUNNING":true,)"
      R"("advertiseroutes":["FD00:0::/8"],"routeall":false,"Hostname":"a","hostname":"b"})");
  ASSERT_FALSE(err) << err.Message();
  Prefs want = DecodeDefaultPrefs();
  want.Persist.emplace().LoginName = "ann";
  want.NetfilterMode = preftype::NetfilterMode::NoDivert;
  want.WantRunning = true;
  want.AdvertiseRoutes = std::vector<std::string>{"fd00::/8"};
  want.RouteAll = false;
  want.Hostname = "b";
  EXPECT_TRUE(p.Equals(want)) << p.Pretty();
  EXPECT_EQ(*p.AdvertiseRoutes, *want.AdvertiseRoutes) << "prefixes are read in their canonical form";
}

TEST(PrefsTest, Equals) {
  const Prefs base = fullPrefs();
  EXPECT_TRUE(Equals(nullptr, nullptr));
  EXPECT_FALSE(Equals(&base, nullptr));
  EXPECT_TRUE(Equals(&base, &base));

  Prefs reordered = base;
  std::swap((*reordered.AdvertiseRoutes)[0], (*reordered.AdvertiseRoutes)[1]);
  EXPECT_FALSE(reordered.Equals(base)) << "routes in another order";

  Prefs otherKey = base;
  otherKey.Persist->PrivateNodeKey = nodeKey(8);
  EXPECT_FALSE(otherKey.Equals(base));
  Prefs noPersist = base;
  noPersist.Persist.reset();
  EXPECT_FALSE(noPersist.Equals(base));
  Prefs otherIP = base;
  otherIP.ExitNodeIP = "fd7a::1%eth0";
  EXPECT_FALSE(otherIP.Equals(base)) << "the zone counts";

  Prefs nullTags, emptyTags;
  emptyTags.AdvertiseTags = std::vector<std::string>{};
  EXPECT_TRUE(nullTags.Equals(emptyTags));

  EXPECT_TRUE(Prefs{}.IsEmpty());
  EXPECT_TRUE(IsEmpty(nullptr));
  EXPECT_FALSE(DecodeDefaultPrefs().IsEmpty());
}

TEST(PrefsTest, TextForm) {
  EXPECT_EQ(DecodeDefaultPrefs().Pretty(), "Prefs{ra=true dns=true want=false Persist=nil}");
  EXPECT_EQ(Sprintf("%v", DecodeDefaultPrefs()), "Prefs{ra=true dns=true want=false Persist=nil}");
  EXPECT_EQ(DecodeDefaultPrefs().pretty("linux"),
            "Prefs{ra=true dns=true want=false routes=[] nf=on Persist=nil}");

  Prefs p = fullPrefs();
  p.Persist->LegacyFrontendPrivateMachineKey = types::key::MachinePrivate::FromRaw32(nodeKey(9).Raw());
  const std::string lm = p.Persist->LegacyFrontendPrivateMachineKey.Public().ShortString();
  const std::string n = p.Persist->PrivateNodeKey.Public().ShortString();
  ASSERT_EQ(n.size(), 7u);
  EXPECT_EQ(p.Pretty(),
            "Prefs{ra=true mesh=false dns=true want=true ssh=true loggedout=true server=true notepad=true "
            "shields=true exit=fd7a::1 lan=true routes=[10.0.0.0/8 fd00::/8] snat=false tags=tag:a,tag:b "
            "url=\"https://c.example\" host=\"box\" op=\"op\" Persist{lm=" +
                lm + ", o=, n=" + n + " u=\"ann\"}}");

  Prefs byID = DecodeDefaultPrefs();
  byID.ExitNodeID = "n2";
  byID.NoSNAT = true;
  byID.ControlURL = std::string(byID.ControlURLOrDefault());
  EXPECT_EQ(byID.Pretty(), "Prefs{ra=true dns=true want=false exit=n2 lan=false snat=false Persist=nil}");
  EXPECT_EQ(Sprintf("%#v", Prefs{}).substr(0, 34), "ipn.Prefs{ControlURL:\"\", RouteAll:");
}

TEST(PrefsTest, ExitNodeAdvertising) {
  Prefs p;
  EXPECT_FALSE(p.AdvertisesExitNode());
  p.SetAdvertiseExitNode(false);
  EXPECT_FALSE(p.AdvertiseRoutes) << "an absent list stays absent";

  p.AdvertiseRoutes = std::vector<std::string>{"10.0.0.0/8", "0.0.0.0/0"};
  EXPECT_FALSE(p.AdvertisesExitNode()) << "both routes are needed";
  p.SetAdvertiseExitNode(true);
  EXPECT_EQ(*p.AdvertiseRoutes, (std::vector<std::string>{"10.0.0.0/8", "0.0.0.0/0", "::/0"}));
  EXPECT_TRUE(p.AdvertisesExitNode());
  p.SetAdvertiseExitNode(false);
  EXPECT_EQ(*p.AdvertiseRoutes, (std::vector<std::string>{"10.0.0.0/8"}));
  EXPECT_FALSE(p.AdvertisesExitNode());
}

TEST(PrefsTest, ServerAddresses) {
  Prefs p;
  p.ControlURL = "https://elsewhere.example";
  EXPECT_EQ(p.ControlURLOrDefault(), "https://controlplane.wyrelink.com")
      << "the record's own is not consulted";
  EXPECT_EQ(p.AdminPageURL(), "https://login.wyrelink.com/admin/machines");
}

ipnstate::Status testStatus(std::string backendState) {
  ipnstate::Status st;
  st.BackendState = std::move(backendState);
  st.WyrelinkIPs = std::vector<std::string>{"100.64.0.1", "fd7a::1"};
  st.CurrentWyrenet =
      ipnstate::WyrenetStatus{.Name = "net", .GlintDNSSuffix = "net.example", .GlintDNSEnabled = true};
  auto peer = [&](uint8_t b, std::string name, std::vector<std::string> ips, bool exit) {
    key::Raw32 raw{};
    raw.fill(b);
    ipnstate::PeerStatus ps;
    ps.DNSName = std::move(name);
    ps.WyrelinkIPs = std::move(ips);
    ps.ExitNodeOption = exit;
    st.Peer[key::NodePublic::FromRaw32(raw)] = std::move(ps);
  };
  peer(1, "exit1.net.example.", {"100.64.0.2"}, true);
  peer(2, "plain.net.example.", {"100.64.0.3"}, false);
  peer(3, "twin.net.example.", {"100.64.0.4"}, true);
  peer(4, "twin.net.example.", {"100.64.0.5"}, true);
  peer(5, "noip.net.example.", {}, true);
  peer(6, "self-alias.net.example.", {"100.64.0.1"}, true);
  return st;
}

TEST(PrefsTest, SetExitNodeIP) {
  const auto running = testStatus("Running");
  const auto stopped = testStatus("Stopped");
  struct Case {
    const char* arg;
    const ipnstate::Status* st;
    std::string wantIP;   // on success
    std::string wantErr;  // on failure
  };
  const Case cases[] = {
      {"100.64.0.2", &running, "100.64.0.2", ""},
      {"EXIT1", &running, "100.64.0.2", ""},
      {"100.64.0.9", &stopped, "100.64.0.9", ""},
      {"", &running, "", "invalid argument"},
      {"100.64.0.9", &running, "", "no node found in netmap with IP 100.64.0.9"},
      {"100.64.0.3", &running, "", "node 100.64.0.3 is not advertising an exit node"},
      {"100.64.0.1", &stopped, "",
       "cannot use 100.64.0.1 as an exit node as it is a local IP address to this machine"},
      {"plain", &running, "", "node \"plain\" is not advertising an exit node"},
      {"noip", &running, "", "node \"noip\" has no Wyrelink IP?"},
      {"nobody", &running, "", "invalid value \"nobody\" for --exit-node; must be IP or unique node name"},
      {"twin", &running, "", "ambiguous exit node name \"twin\""},
      {"self-alias", &running, "",
       "cannot use self-alias as an exit node as it is a local IP address to this machine"},
  };
  for (const auto& c : cases) {
    Prefs p;
    Error err = p.SetExitNodeIP(c.arg, *c.st);
    if (c.wantErr.empty()) {
      EXPECT_FALSE(err) << c.arg << ": " << err.Message();
      EXPECT_EQ(p.ExitNodeIP, c.wantIP) << c.arg;
    } else {
      EXPECT_EQ(err.Message(), c.wantErr) << c.arg;
      EXPECT_EQ(p.ExitNodeIP, "") << "unchanged on error: " << c.arg;
    }
  }
  Prefs p;
  EXPECT_TRUE(As<ExitNodeLocalIPError>(p.SetExitNodeIP("100.64.0.1", stopped)));

  p.ExitNodeID = "n1";
  EXPECT_EQ(p.SetExitNodeIP("100.64.0.2", running), ErrExitNodeIDAlreadySet);
  EXPECT_EQ(p.ExitNodeIP, "");
  p.ClearExitNode();
  EXPECT_EQ(p.ExitNodeID, "");
}

}  // namespace
}  // namespace wy::ipn
