/*
 * Tests the parts the policy is built from, without starting it: log IDs and their text form, the
 * configuration file, its validation and the keyword rewriting. IDs are made or parsed first, then
 * placed in configurations that are saved, read back and altered one field at a time. Error
 * messages are compared word for word, so a change of wording in the tested code shows up here.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/os.h"
#include "base/sha256.h"
#include "base/testing/temp_dir.h"
#include "logpolicy/config.h"
#include "logpolicy/keywords.h"
#include "logtail/id.h"

namespace wy::logpolicy {
namespace {

using logtail::PrivateID;
using logtail::PublicID;
using ::testing::HasSubstr;

// 64 hex digits that already have the clamped form: the low three bits of 08 are clear, and the
// top two bits of 4f are 01.
const std::string kPriv = "08" + std::string(60, '1') + "4f";

TEST(LogIDTest, NewPrivateIDsAreClampedAndTheirPublicIDIsTheirDigest) {
  auto a = PrivateID::New(), b = PrivateID::New();
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(*a == *b);
  // Clamping clears the low three bits of the first byte and sets the top two bits of the last
  // byte to 01.
  EXPECT_EQ(a->Bytes()[0] & 7, 0);
  EXPECT_EQ(a->Bytes()[31] & 0xc0, 0x40);
  const auto& raw = a->Bytes();
  auto digest = Sha256(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
  auto pub = PublicID::FromText(PublicID::Of(*a).String());
  ASSERT_TRUE(pub);
  // Shifting the 64-bit prefix right by 56 leaves the public ID's first byte, which must be the
  // first byte of the SHA-256 digest of the private ID's raw bytes.
  EXPECT_EQ(pub->Prefix64() >> 56, digest[0]);
}

TEST(LogIDTest, TextForms) {
  auto p = PrivateID::FromText(kPriv);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->String(), kPriv);
  EXPECT_FALSE(p->IsZero());
  EXPECT_TRUE(PrivateID().IsZero());

  // One case for each check: an odd number of digits, a character that is not hex, and valid hex
  // that decodes to 2 bytes, which is too short.
  struct Case {
    std::string in, err;
  } bad[] = {
      {"abc", "logtail.PrivateID.UnmarshalText: encoding/hex: odd length hex string"},
      {"zz", "logtail.PrivateID.UnmarshalText: encoding/hex: invalid byte: U+007A"},
      {"0011", "logtail.PrivateID.UnmarshalText: invalid hex length: 2"},
  };
  for (const auto& c : bad) {
    auto r = PrivateID::FromText(c.in);
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error().Message(), c.err);
  }

  // Public IDs take either letter case and write lower case.
  std::string upper = std::string(62, 'A') + "0f";
  auto pub = PublicID::FromText(upper);
  ASSERT_TRUE(pub);
  EXPECT_EQ(pub->String(), std::string(62, 'a') + "0f");
  // The prefix is the first 8 bytes, here sixteen times the digit a.
  EXPECT_EQ(pub->Prefix64(), 0xaaaaaaaaaaaaaaaaULL);
  EXPECT_EQ(PublicID::FromText("ab").error().Message(),
            "logtail.PublicID.UnmarshalText: invalid hex length: 2");
  EXPECT_EQ(PublicID::FromText(std::string(63, 'a') + "g").error().Message(), "invalid hex character");
  auto low = PublicID::FromText(std::string(64, '0'));
  EXPECT_TRUE(low->Less(*pub));
  EXPECT_FALSE(pub->Less(*low));
}

TEST(LogConfigTest, FileFormAndRoundTrip) {
  testing::TempDir dir;
  Config c = NewConfig("node.log.wyrelink.invalid");
  // The folder "sub" does not exist yet, so Save has to create it.
  const std::string path = JoinPath(dir.path(), "sub", "wyrelink-gui.log.conf");
  ASSERT_FALSE(c.Save(path));
  auto text = ReadFile(path);
  ASSERT_TRUE(text);
  // Fixes the exact bytes: tab indentation, this order of keys and no newline at the end.
  EXPECT_EQ(*text, "{\n\t\"Collection\": \"node.log.wyrelink.invalid\",\n\t\"PrivateID\": \"" +
                       c.PrivateID.String() + "\",\n\t\"PublicID\": \"" + c.PublicID.String() + "\"\n}");
  auto back = ConfigFromFile(path);
  ASSERT_TRUE(back);
  EXPECT_FALSE(Validate(*back, "node.log.wyrelink.invalid"));
  EXPECT_EQ(back->PublicID, c.PublicID);
  // The cause stays recognisable in the returned error, so a caller can tell a missing file from a
  // damaged one.
  EXPECT_TRUE(Is(ConfigFromFile(JoinPath(dir.path(), "missing")).error(), ErrNotExist));
  EXPECT_FALSE(ConfigFromBytes("not json").has_value());
  EXPECT_EQ(ConfigFromBytes(R"({"PrivateID":"zz"})").error().Message(),
            "logtail.PrivateID.UnmarshalText: encoding/hex: invalid byte: U+007A");
}

// The order of the checks shows in the zero case: its public ID no longer fits the private one
// either, yet the zero ID is what gets reported. A valid configuration gives an empty message.
TEST(LogConfigTest, ValidateNamesTheFirstProblem) {
  Config good = NewConfig("c");
  Config other = good;
  other.Collection = "d";
  Config zero = good;
  zero.PrivateID = PrivateID();
  Config edited = good;
  edited.PublicID = *PublicID::FromText(std::string(64, 'b'));
  struct Case {
    std::optional<Config> cfg;
    std::string err;
  } cases[] = {
      {std::nullopt, "config is nil"},
      {other, "config collection \"d\" does not match \"c\""},
      {zero, "config has zero PrivateID"},
      {edited, "config PrivateID does not match PublicID"},
      {good, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(Validate(c.cfg, "c").Message(), c.err);
}

// "/knotcfg" also begins with "/kn", so the longer row has to come first in the table. Replaced
// text is not scanned again: "/ipn/" becomes "/ipnetwork/", and the "ipn" inside the result stays.
TEST(KeywordsTest, RewritesLeftToRightFirstRowWins) {
  struct Case {
    std::string_view in, out;
  } cases[] = {
      {"ipnserver: knotcfg loaded", "wylserver: wycfg loaded"},
      {"/knnet and knnet", "/wyrenet and wynet"},
      {"/knotcfg /kntime /kn/x /ipn/ /rlay", "/wyrecfg /wyretime /wyre/x /ipnetwork/ /flynet"},
      {"logtail: logpolicy IPN ipn", "logcent: wlogpolicy WYL wyl"},
      {"control: https://controlplane.wyrelink.com/key", "wyrecontrol: https://control.wyrelink.invalid/key"},
      {"wireguard: Reconfig: done; Accept: ICMPv4", "wireguard.UpdateConfig: done; Packet ICMPv4 Accept"},
      {"Rlay RLAY rlay", "Relay RELAY relay"},
      {"LOGTAIL Ipn", "LOGTAIL Ipn"},  // exact case only
      {"health(x) peerapi: up", "health module(x) wyre node api: up"},
  };
  for (const auto& c : cases) EXPECT_EQ(ReplaceKeywords(c.in), c.out) << c.in;

  // Collects what the wrapper passes on and reports the length it received, which the wrapper
  // returns unchanged.
  struct Sink : Writer {
    std::string got;
    std::expected<size_t, Error> Write(std::string_view p) override {
      got += p;
      return p.size();
    }
  };
  auto sink = std::make_shared<Sink>();
  auto w = ReplaceKeywordWrapper(sink);
  auto n = w->Write("ipn up\n");
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 7u);  // of the rewritten bytes
  EXPECT_EQ(sink->got, "wyl up\n");
}

}  // namespace
}  // namespace wy::logpolicy
