/*
 * Checks that an edit moves the fields its flags name, and that the text and JSON forms agree on
 * which fields those are. Most tests start from one filled record, apply an edit to a zero record
 * or to another filled one, and compare the result with a whole record or an exact string. JSON is
 * checked both as written text and by decoding it again, where equal text forms stand for equal
 * edits, since the text shows the flagged fields with their values.
 */
#include "ipn/masked_prefs.h"

#include <gtest/gtest.h>

namespace wy::ipn {
namespace {

// A record whose every field differs from the zero record's.
Prefs allSet() {
  Prefs p;
  p.ControlURL = "https://c.example";
  // A boolean must be true here to differ from its zero value, so that a copy of it can be seen.
  p.RouteAll = p.AllowSingleHosts = p.ExitNodeAllowLANAccess = p.CorpDNS = p.RunSSH = true;
  p.WantRunning = p.LoggedOut = p.ShieldsUp = p.NotepadURLs = p.ForceDaemon = p.NoSNAT = true;
  p.ExitNodeID = "n1";
  p.ExitNodeIP = "100.64.0.2";
  p.AdvertiseTags = std::vector<std::string>{"tag:a"};
  p.Hostname = "box";
  p.AdvertiseRoutes = std::vector<std::string>{"10.0.0.0/8"};
  p.NetfilterMode = preftype::NetfilterMode::On;
  p.OperatorUser = "op";
  // No flag covers Persist, so it is filled to show up if an edit ever copied it.
  p.Persist.emplace().LoginName = "ann";
  return p;
}

// The edit carries a full record but one flag, so the other values in it must be ignored.
TEST(MaskedPrefsTest, OnlyFlaggedFieldsChange) {
  MaskedPrefs m;
  m.Prefs = allSet();
  m.Prefs.WantRunning = true;
  m.WantRunningSet = true;
  Prefs p;
  ApplyEdits(p, m);
  // Built from a zero record, so an extra field copied from the edit makes the comparison fail.
  Prefs want;
  want.WantRunning = true;
  EXPECT_TRUE(p.Equals(want)) << p.Pretty();
}

TEST(MaskedPrefsTest, EachFlagCopiesItsOwnField) {
  // Pairs a pointer to the flag member with the name its field has in the text and JSON forms, so
  // one loop can drive them all.
  struct Flag {
    bool MaskedPrefs::*set;
    std::string_view field;
  };
  const Flag flags[] = {
      {&MaskedPrefs::ControlURLSet, "ControlURL"},
      {&MaskedPrefs::RouteAllSet, "RouteAll"},
      {&MaskedPrefs::AllowSingleHostsSet, "AllowSingleHosts"},
      {&MaskedPrefs::ExitNodeIDSet, "ExitNodeID"},
      {&MaskedPrefs::ExitNodeIPSet, "ExitNodeIP"},
      {&MaskedPrefs::ExitNodeAllowLANAccessSet, "ExitNodeAllowLANAccess"},
      {&MaskedPrefs::CorpDNSSet, "CorpDNS"},
      {&MaskedPrefs::RunSSHSet, "RunSSH"},
      {&MaskedPrefs::WantRunningSet, "WantRunning"},
      {&MaskedPrefs::LoggedOutSet, "LoggedOut"},
      {&MaskedPrefs::ShieldsUpSet, "ShieldsUp"},
      {&MaskedPrefs::AdvertiseTagsSet, "AdvertiseTags"},
      {&MaskedPrefs::HostnameSet, "Hostname"},
      {&MaskedPrefs::NotepadURLsSet, "NotepadURLs"},
      {&MaskedPrefs::ForceDaemonSet, "ForceDaemon"},
      {&MaskedPrefs::AdvertiseRoutesSet, "AdvertiseRoutes"},
      {&MaskedPrefs::NoSNATSet, "NoSNAT"},
      {&MaskedPrefs::NetfilterModeSet, "NetfilterMode"},
      {&MaskedPrefs::OperatorUserSet, "OperatorUser"},
  };
  // Each edit takes its values from this one record, and the sum of all edits is compared with it
  // after the loop.
  const Prefs src = allSet();
  // Collects the edits of all rows. A field that no row covers would stay zero here and fail the
  // last check of the test.
  Prefs all;
  for (const auto& [flag, field] : flags) {
    MaskedPrefs m;
    m.Prefs = src;
    m.*flag = true;
    Prefs p;
    ApplyEdits(p, m);
    // The source differs from zero in each field, so a flag that copied nothing would leave p
    // empty.
    EXPECT_FALSE(p.IsEmpty()) << m.Pretty();
    // Exactly one field moved: setting it back by a second edit from the zero
    // record gives the zero record again.
    MaskedPrefs undo;
    undo.*flag = true;
    ApplyEdits(p, undo);
    EXPECT_TRUE(p.IsEmpty()) << m.Pretty();
    ApplyEdits(all, m);

    // The flag goes by its own field's name in the text and JSON forms.
    EXPECT_TRUE(m.Pretty().starts_with("MaskedPrefs{" + std::string(field) + "=")) << m.Pretty();
    std::string out;
    types::jsonx::Writer w(out);
    WriteJSON(w, m);
    // The flags come after the record's own keys and false ones are left out, so the single true
    // flag must close the object, as in ,"WantRunningSet":true}.
    EXPECT_TRUE(out.ends_with(",\"" + std::string(field) + "Set\":true}")) << out;
    MaskedPrefs back;
    // DecodeText returns an error that tests false on success.
    ASSERT_FALSE(types::jsonx::DecodeText(out, back));
    EXPECT_TRUE(back.*flag) << out;
    // Compares the value of the flagged field too, not just the flag, because the text form prints
    // both.
    EXPECT_EQ(back.Pretty(), m.Pretty());
  }
  Prefs want = src;
  // The collected record started from zero and no flag carries Persist, so the expected record
  // must lose it before comparing.
  want.Persist.reset();
  EXPECT_TRUE(all.Equals(want)) << "every field but Persist has a flag";
}

// Here the target is filled and the edit mostly holds zero values, the reverse of the tests above:
// a flagged zero value has to overwrite, and an unflagged one must not.
TEST(MaskedPrefsTest, EditsTakeListsOverAndNeverTouchPersist) {
  Prefs p = allSet();
  MaskedPrefs m;
  // The tags stay absent and the mode stays at its zero value in the edit, so these two flags ask
  // for clearing.
  m.AdvertiseTagsSet = m.AdvertiseRoutesSet = m.NetfilterModeSet = true;
  // An empty list is distinct from an absent one, and the edit must keep that difference.
  m.Prefs.AdvertiseRoutes = std::vector<std::string>{};
  m.Prefs.Persist.emplace().LoginName = "bob";
  // Goes through the pointer overload, here with a record that is present.
  ApplyEdits(&p, m);
  EXPECT_FALSE(p.AdvertiseTags) << "an absent list replaces the old one";
  ASSERT_TRUE(p.AdvertiseRoutes);
  EXPECT_TRUE(p.AdvertiseRoutes->empty());
  EXPECT_EQ(p.NetfilterMode, preftype::NetfilterMode::Off);
  ASSERT_TRUE(p.Persist);
  EXPECT_EQ(p.Persist->LoginName, "ann");
  // The edit's Hostname is empty but has no flag, so the old name stays.
  EXPECT_EQ(p.Hostname, "box");
}

TEST(MaskedPrefsTest, TextForm) {
  EXPECT_EQ(Pretty(nullptr), "MaskedPrefs{<nil>}");
  MaskedPrefs m;
  EXPECT_EQ(m.Pretty(), "MaskedPrefs{}");
  m.Prefs = allSet();
  // The order of assignment does not matter: the text follows the field order, which puts
  // ExitNodeID before WantRunning. Filled fields without a flag, such as Hostname, do not appear.
  m.WantRunningSet = m.ExitNodeIDSet = m.AdvertiseTagsSet = m.AdvertiseRoutesSet = m.NetfilterModeSet = true;
  // Formatting with %v must give the same form as Pretty. Tags are quoted in their list while
  // routes are printed bare.
  EXPECT_EQ(Sprintf("%v", m),
            "MaskedPrefs{ExitNodeID=\"n1\" WantRunning=true AdvertiseTags=[\"tag:a\"] "
            "AdvertiseRoutes=[10.0.0.0/8] NetfilterMode=on}");
  MaskedPrefs ip;
  // The address itself is left empty, and a flagged empty address prints as "invalid IP" rather
  // than as an empty value.
  ip.ExitNodeIPSet = true;
  EXPECT_EQ(ip.Pretty(), "MaskedPrefs{ExitNodeIP=invalid IP}");
}

TEST(MaskedPrefsTest, JSON) {
  MaskedPrefs m;
  m.Prefs.WantRunning = true;
  m.WantRunningSet = true;
  // The value stays false, so this edit turns LoggedOut off. The flag must still be written, or
  // the decoded edit would no longer change the field.
  m.LoggedOutSet = true;
  std::string out;
  types::jsonx::Writer w(out);
  WriteJSON(w, m);
  // The match runs from the record's last key to the closing brace, so it also proves that no
  // other flag stands between or after these two.
  EXPECT_NE(out.find(R"("Config":null,"WantRunningSet":true,"LoggedOutSet":true})"), std::string::npos)
      << out;
  EXPECT_EQ(out.find("RouteAllSet"), std::string::npos) << "false flags are left out";

  MaskedPrefs back;
  ASSERT_FALSE(types::jsonx::DecodeText(out, back));
  EXPECT_TRUE(back.WantRunningSet && back.LoggedOutSet && back.Prefs.WantRunning);
  EXPECT_FALSE(back.RouteAllSet);
  EXPECT_EQ(back.Pretty(), m.Pretty());
}

// Pins the complete output, so a renamed, moved or dropped key shows up as a changed string.
TEST(MaskedPrefsTest, EveryFlagSet) {
  MaskedPrefs m;
  m.Prefs = allSet();
  // A false value under a set flag must still be written in both forms; only false flags are left
  // out.
  m.Prefs.AllowSingleHosts = false;
  m.Prefs.Persist.reset();
  m.ControlURLSet = m.RouteAllSet = m.AllowSingleHostsSet = m.ExitNodeIDSet = m.ExitNodeIPSet = true;
  m.ExitNodeAllowLANAccessSet = m.CorpDNSSet = m.RunSSHSet = m.WantRunningSet = m.LoggedOutSet = true;
  m.ShieldsUpSet = m.AdvertiseTagsSet = m.HostnameSet = m.NotepadURLsSet = m.ForceDaemonSet = true;
  m.AdvertiseRoutesSet = m.NoSNATSet = m.NetfilterModeSet = m.OperatorUserSet = true;

  // NetfilterMode is the number 2 in JSON but the word "on" in the text form below.
  const std::string want =
      "{\"ControlURL\":\"https://c.example\",\"RouteAll\":true,\"AllowSingleHosts\":false,"
      "\"ExitNodeID\":\"n1\",\"ExitNodeIP\":\"100.64.0.2\",\"ExitNodeAllowLANAccess\":true,\"CorpDNS\":true,"
      "\"RunSSH\":true,\"WantRunning\":true,\"LoggedOut\":true,\"ShieldsUp\":true,\"AdvertiseTags\":[\"tag:"
      "a\"],"
      "\"Hostname\":\"box\",\"NotepadURLs\":true,\"ForceDaemon\":true,\"AdvertiseRoutes\":[\"10.0.0.0/8\"],"
      "\"NoSNAT\":true,\"NetfilterMode\":2,\"OperatorUser\":\"op\",\"Config\":null,"
      "\"ControlURLSet\":true,\"RouteAllSet\":true,\"AllowSingleHostsSet\":true,\"ExitNodeIDSet\":true,"
      "\"ExitNodeIPSet\":true,\"ExitNodeAllowLANAccessSet\":true,\"CorpDNSSet\":true,\"RunSSHSet\":true,"
      "\"WantRunningSet\":true,\"LoggedOutSet\":true,\"ShieldsUpSet\":true,\"AdvertiseTagsSet\":true,"
      "\"HostnameSet\":true,\"NotepadURLsSet\":true,\"ForceDaemonSet\":true,\"AdvertiseRoutesSet\":true,"
      "\"NoSNATSet\":true,\"NetfilterModeSet\":true,\"OperatorUserSet\":true}";
  std::string out;
  types::jsonx::Writer w(out);
  WriteJSON(w, m);
  EXPECT_EQ(out, want);

  const std::string text =
      "MaskedPrefs{ControlURL=\"https://c.example\" RouteAll=true AllowSingleHosts=false ExitNodeID=\"n1\" "
      "ExitNodeIP=100.64.0.2 ExitNodeAllowLANAccess=true CorpDNS=true RunSSH=true WantRunning=true "
      "LoggedOut=true ShieldsUp=true AdvertiseTags=[\"tag:a\"] Hostname=\"box\" NotepadURLs=true "
      "ForceDaemon=true AdvertiseRoutes=[10.0.0.0/8] NoSNAT=true NetfilterMode=on OperatorUser=\"op\"}";
  EXPECT_EQ(m.Pretty(), text);
  EXPECT_EQ(Sprintf("%+v", m), text);

  MaskedPrefs back;
  ASSERT_FALSE(types::jsonx::DecodeText(out, back));
  // Compares the records directly, which also covers what the text form does not print.
  EXPECT_TRUE(back.Prefs.Equals(m.Prefs));
  EXPECT_EQ(back.Pretty(), text);

  // Flag keys, like the record's, match regardless of case.
  MaskedPrefs loose;
  // OtherSet matches no flag and is skipped without an error.
  ASSERT_FALSE(
      types::jsonx::DecodeText(R"({"wantrunningset":true,"WantRunning":true,"OtherSet":true})", loose));
  EXPECT_EQ(loose.Pretty(), "MaskedPrefs{WantRunning=true}");
}

}  // namespace
}  // namespace wy::ipn
