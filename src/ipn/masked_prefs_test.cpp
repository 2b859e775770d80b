#include "ipn/masked_prefs.h"

#include <gtest/gtest.h>

namespace wy::ipn {
namespace {

// A record whose every field differs from the zero record's.
Prefs allSet() {
  Prefs p;
  p.ControlURL = "https://c.example";
  p.RouteAll = p.AllowSingleHosts = p.ExitNodeAllowLANAccess = p.CorpDNS = p.RunSSH = true;
  p.WantRunning = p.LoggedOut = p.ShieldsUp = p.NotepadURLs = p.ForceDaemon = p.NoSNAT = true;
  p.ExitNodeID = "n1";
  p.ExitNodeIP = "100.64.0.2";
  p.AdvertiseTags = std::vector<std::string>{"tag:a"};
  p.Hostname = "box";
  p.AdvertiseRoutes = std::vector<std::string>{"10.0.0.0/8"};
  p.NetfilterMode = preftype::NetfilterMode::On;
  p.OperatorUser = "op";
  p.Persist.emplace().LoginName = "ann";
  return p;
}

TEST(MaskedPrefsTest, OnlyFlaggedFieldsChange) {
  MaskedPrefs m;
  m.Prefs = allSet();
  m.Prefs.WantRunning = true;
  m.WantRunningSet = true;
  Prefs p;
  ApplyEdits(p, m);
  Prefs want;
  want.WantRunning = true;
  EXPECT_TRUE(p.Equals(want)) << p.Pretty();
}

TEST(MaskedPrefsTest, EachFlagCopiesItsOwnField) {
  bool MaskedPrefs::*flags[] = {
      &MaskedPrefs::ControlURLSet,      &MaskedPrefs::RouteAllSet,    &MaskedPrefs::AllowSingleHostsSet,
      &MaskedPrefs::ExitNodeIDSet,      &MaskedPrefs::ExitNodeIPSet,  &MaskedPrefs::ExitNodeAllowLANAccessSet,
      &MaskedPrefs::CorpDNSSet,         &MaskedPrefs::RunSSHSet,      &MaskedPrefs::WantRunningSet,
      &MaskedPrefs::LoggedOutSet,       &MaskedPrefs::ShieldsUpSet,   &MaskedPrefs::AdvertiseTagsSet,
      &MaskedPrefs::HostnameSet,        &MaskedPrefs::NotepadURLsSet, &MaskedPrefs::ForceDaemonSet,
      &MaskedPrefs::AdvertiseRoutesSet, &MaskedPrefs::NoSNATSet,      &MaskedPrefs::NetfilterModeSet,
      &MaskedPrefs::OperatorUserSet,
  };
  const Prefs src = allSet();
  Prefs all;
  for (auto flag : flags) {
    MaskedPrefs m;
    m.Prefs = src;
    m.*flag = true;
    Prefs p;
    ApplyEdits(p, m);
    EXPECT_FALSE(p.IsEmpty()) << m.Pretty();
    // Exactly one field moved: setting it back by a second edit from the zero
    // record gives the zero record again.
    MaskedPrefs undo;
    undo.*flag = true;
    ApplyEdits(p, undo);
    EXPECT_TRUE(p.IsEmpty()) << m.Pretty();
    ApplyEdits(all, m);
  }
  Prefs want = src;
  want.Persist.reset();
  EXPECT_TRUE(all.Equals(want)) << "every field but Persist has a flag";
}

TEST(MaskedPrefsTest, TextForm) {
  EXPECT_EQ(Pretty(nullptr), "MaskedPrefs{<nil>}");
  MaskedPrefs m;
  EXPECT_EQ(m.Pretty(), "MaskedPrefs{}");
  m.Prefs = allSet();
  m.WantRunningSet = m.ExitNodeIDSet = m.AdvertiseTagsSet = m.AdvertiseRoutesSet = m.NetfilterModeSet = true;
  EXPECT_EQ(Sprintf("%v", m),
            "MaskedPrefs{ExitNodeID=\"n1\" WantRunning=true AdvertiseTags=[\"tag:a\"] "
            "AdvertiseRoutes=[10.0.0.0/8] NetfilterMode=on}");
  MaskedPrefs ip;
  ip.ExitNodeIPSet = true;
  EXPECT_EQ(ip.Pretty(), "MaskedPrefs{ExitNodeIP=invalid IP}");
}

TEST(MaskedPrefsTest, JSON) {
  MaskedPrefs m;
  m.Prefs.WantRunning = true;
  m.WantRunningSet = true;
  m.LoggedOutSet = true;
  std::string out;
  types::jsonx::Writer w(out);
  WriteJSON(w, m);
  EXPECT_NE(out.find(R"("Config":null,"WantRunningSet":true,"LoggedOutSet":true})"), std::string::npos)
      << out;
  EXPECT_EQ(out.find("RouteAllSet"), std::string::npos) << "false flags are left out";

  MaskedPrefs back;
  ASSERT_FALSE(types::jsonx::DecodeText(out, back));
  EXPECT_TRUE(back.WantRunningSet && back.LoggedOutSet && back.Prefs.WantRunning);
  EXPECT_FALSE(back.RouteAllSet);
  EXPECT_EQ(back.Pretty(), m.Pretty());
}

}  // namespace
}  // namespace wy::ipn
