#include "ipn/notify.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tools/netmapgen/netmapgen.h"

namespace wy::ipn {
namespace {

TEST(NotifyTest, TextForm) {
  Notify n;
  EXPECT_EQ(n.String(), "Notify}");
  n.State = State::Running;
  EXPECT_EQ(Sprintf("%v", n), "Notify{state=Running}");

  Notify all;
  all.ErrMessage = "boom \"x\"";
  all.LoginFinished.emplace();
  all.State = State::NeedsLogin;
  all.Prefs = DecodeDefaultPrefs();
  all.NetMap = std::make_shared<types::netmap::NetworkMap>();
  all.Engine.emplace().RBytes = 5;
  all.BrowseToURL = "https://login.example/secret";
  all.BackendLogID = "abc";
  all.FilesWaiting.emplace();
  // Assigning a std::string: a const char* here trips a false -Wrestrict in i686 g++ 12.
  all.IncomingFiles.emplace_back().Name = std::string("f");
  all.LocalTCPPort = 41641;
  const std::string s = all.String();
  EXPECT_EQ(s,
            "Notify{err=\"boom \\\"x\\\"\" LoginFinished state=NeedsLogin "
            "Prefs{ra=true dns=true want=false Persist=nil} NetMap{...} wg=" +
                Sprintf("%v", *all.Engine) +
                " URL=<...> BackendLogID FilesWaiting IncomingFiles tcpport=41641}");
  EXPECT_EQ(s.find("secret"), std::string::npos) << "the login address is never logged";
}

TEST(NotifyTest, DecodeAbsentAndUnknown) {
  auto n =
      DecodeNotify(R"({"Version":"v1","ErrMessage":null,"State":null,"Extra":{"a":[1,2]},"NetMap":null})");
  ASSERT_TRUE(n) << n.error().Message();
  EXPECT_EQ(n->Version, "v1");
  EXPECT_FALSE(n->ErrMessage || n->State || n->Prefs || n->NetMap || n->Engine || n->LocalTCPPort);
  EXPECT_EQ(n->String(), "Notify}");
  EXPECT_EQ(
      EncodeNotify(*n),
      R"({"Version":"v1","ErrMessage":null,"LoginFinished":null,"State":null,"Prefs":null,"NetMap":null,)"
      R"("Engine":null,"BrowseToURL":null,"BackendLogID":null})");
}

TEST(NotifyTest, FieldsRoundTrip) {
  const std::string in =
      R"({"Version":"v1","ErrMessage":"e","LoginFinished":{},"State":6,)"
      R"("Prefs":{"ControlURL":"","RouteAll":false,"AllowSingleHosts":false,"ExitNodeID":"","ExitNodeIP":"",)"
      R"("ExitNodeAllowLANAccess":false,"CorpDNS":true,"RunSSH":false,"WantRunning":true,"LoggedOut":false,)"
      R"("ShieldsUp":false,"AdvertiseTags":null,"Hostname":"","NotepadURLs":false,"AdvertiseRoutes":null,)"
      R"("NoSNAT":false,"NetfilterMode":2,"Config":null},"NetMap":null,)"
      R"("Engine":{"RBytes":1,"WBytes":2,"NumLive":0,"LiveRLAYs":0,"LivePeers":{}},)"
      R"("BrowseToURL":"https://x/?a=1\u0026b=\u003c","BackendLogID":"id","FilesWaiting":{},)"
      R"("IncomingFiles":[{"Name":"f","Started":"2024-01-02T03:04:05.5Z","DeclaredSize":10,"Received":5}],)"
      R"("LocalTCPPort":41641})";
  auto n = DecodeNotify(in);
  ASSERT_TRUE(n) << n.error().Message();
  EXPECT_EQ(n->State, State::Running);
  ASSERT_TRUE(n->Prefs);
  EXPECT_FALSE(n->Prefs->RouteAll) << "a notification's preferences start from zero values";
  EXPECT_TRUE(n->Prefs->WantRunning);
  EXPECT_EQ(*n->BrowseToURL, "https://x/?a=1&b=<");
  EXPECT_EQ(n->LocalTCPPort, 41641);
  ASSERT_EQ(n->IncomingFiles.size(), 1u);
  EXPECT_EQ(EncodeNotify(*n), in);
}

TEST(NotifyTest, NetworkMapPrivateKeyIsNeverKept) {
  const std::string in = R"({"Version":"v","NetMap":{"PrivateKey":"privkey:)" + std::string(64, 'a') +
                         R"(","Name":"x.example"}})";
  auto n = DecodeNotify(in);
  ASSERT_TRUE(n) << n.error().Message();
  ASSERT_TRUE(n->NetMap);
  EXPECT_TRUE(n->NetMap->PrivateKey.IsZero());
  EXPECT_EQ(n->NetMap->Name, "x.example");
  EXPECT_EQ(EncodeNotify(*n).find("aaaa"), std::string::npos);
}

TEST(NotifyTest, RealisticNetworkMapRoundTrips) {
  tools::netmapgen::Options opts;
  opts.peers = 1000;
  types::netmap::NetworkMap nm = tools::netmapgen::Generate(opts);
  nm.PrivateKey = {};  // the one field the front end changes
  const std::string in = tools::netmapgen::NotifyJSON("v1", &nm, 6);
  auto n = DecodeNotify(in);
  ASSERT_TRUE(n) << n.error().Message();
  ASSERT_TRUE(n->NetMap);
  EXPECT_EQ(n->NetMap->Peers.size(), 1000u);
  EXPECT_EQ(n->State, State::Running);
  const std::string out = EncodeNotify(*n);
  EXPECT_EQ(out.size(), in.size());
  EXPECT_TRUE(out == in) << "first difference at byte "
                         << std::mismatch(in.begin(), in.end(), out.begin(), out.end()).first - in.begin();

  // The map encoded on its own and put in its place gives the same bytes.
  Notify without = *n;
  without.NetMap = nullptr;
  EXPECT_TRUE(EncodeNotify(without, EncodeNetMap(*n->NetMap)) == in);
  EXPECT_EQ(EncodeNotify(without, "null"), EncodeNotify(without));
}

TEST(NotifyTest, DecodeErrors) {
  for (const char* bad :
       {"", "{", R"({"State":"Running"})", R"({"LocalTCPPort":70000})", R"({"LoginFinished":true})",
        R"({"Version":"v"} x)", R"({"NetMap":{"NodeKey":"nodekey:12"}})"}) {
    EXPECT_FALSE(DecodeNotify(bad)) << bad;
  }
  // Numbers that do not fit are named as the daemon's decoder names them.
  struct Case {
    const char* json;
    const char* err;
  };
  for (const Case& c : {
           Case{R"({"State":2147483648})",
                "json: cannot unmarshal number 2147483648 into Go struct field Notify.State of type "
                "ipn.State"},
           Case{R"({"State":-2147483649})",
                "json: cannot unmarshal number -2147483649 into Go struct field Notify.State of type "
                "ipn.State"},
           Case{
               R"({"LocalTCPPort":65536})",
               "json: cannot unmarshal number 65536 into Go struct field Notify.LocalTCPPort of type uint16"},
       }) {
    auto n = DecodeNotify(c.json);
    ASSERT_FALSE(n) << c.json;
    EXPECT_EQ(n.error().Message(), c.err);
  }
  auto edge = DecodeNotify(R"({"State":2147483647,"LocalTCPPort":65535})");
  ASSERT_TRUE(edge);
  EXPECT_EQ(edge->LocalTCPPort, 65535);
}

}  // namespace
}  // namespace wy::ipn
