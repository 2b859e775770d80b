#include "types/key/key.h"

// GCC 12 reports a false -Wrestrict in inlined std::string concatenation (its bug 105329).
#pragma GCC diagnostic ignored "-Wrestrict"

#include <gtest/gtest.h>

#include <string>

#include "base/fmt.h"

namespace wy::types::key {
namespace {

Raw32 Seq(uint8_t start) {
  Raw32 k;
  for (size_t i = 0; i < k.size(); i++) k[i] = static_cast<uint8_t>(start + i);
  return k;
}

Raw32 FromHex(std::string_view hex) {
  auto k = key_internal::ParseHex(hex, "");
  EXPECT_TRUE(k.has_value()) << hex;
  return k.value_or(Raw32{});
}

TEST(Key, TextRoundTripAndForms) {
  const NodePublic k = NodePublic::FromRaw32(Seq(0xf0));
  const std::string text = k.MarshalText();
  EXPECT_EQ(text.size(), 72u);
  EXPECT_EQ(text.substr(0, 12), "nodekey:f0f1");
  auto back = NodePublic::ParseText(text);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, k);
  EXPECT_EQ(Sprintf("%v", k), text);

  EXPECT_EQ(MachinePublic::FromRaw32(Seq(1)).MarshalText().size(), 69u);
  EXPECT_EQ(DiscoPublic::FromRaw32(Seq(1)).MarshalText().size(), 73u);
  EXPECT_EQ(NodePrivate::FromRaw32(Seq(1)).MarshalText().substr(0, 8), "privkey:");

  // Upper-case digits are read too; the text form is always lower case.
  std::string upper = text;
  for (size_t i = 8; i < upper.size(); i++) upper[i] = static_cast<char>(std::toupper(upper[i]));
  ASSERT_TRUE(NodePublic::ParseText(upper).has_value());
  EXPECT_EQ(NodePublic::ParseText(upper)->MarshalText(), text);
}

TEST(Key, ParseErrors) {
  const std::string hex64(64, 'a');
  struct Case {
    std::string in;
    std::string err;
  };
  const Case cases[] = {
      {"nodekey:" + hex64.substr(0, 63), "key hex has the wrong size, got 63 want 64"},
      {"nodekey:" + hex64 + "a", "key hex has the wrong size, got 65 want 64"},
      {"nodekey:", "key hex has the wrong size, got 0 want 64"},
      {"mkey:" + hex64, "key hex string doesn't have expected type prefix nodekey:"},
      {"NODEKEY:" + hex64, "key hex string doesn't have expected type prefix nodekey:"},
      {"nodekey:" + hex64.substr(0, 63) + "g", "invalid hex character in key"},
      {"nodekey:" + std::string(62, '0') + "-1", "invalid hex character in key"},
  };
  for (const Case& c : cases) {
    auto k = NodePublic::ParseText(c.in);
    ASSERT_FALSE(k.has_value()) << c.in;
    EXPECT_EQ(k.error().Message(), c.err) << c.in;
  }
  EXPECT_EQ(DiscoPublic::ParseText("nodekey:" + hex64).error().Message(),
            "key hex string doesn't have expected type prefix discokey:");
}

TEST(Key, ShortForms) {
  EXPECT_EQ(NodePublic().ShortString(), "");
  EXPECT_EQ(MachinePublic().ShortString(), "");
  EXPECT_EQ(DiscoPublic().ShortString(), "");
  // base64 of 00 01 02 03 is "AAECAw==".
  EXPECT_EQ(NodePublic::FromRaw32(Seq(0)).ShortString(), "[AAECA]");
  EXPECT_EQ(MachinePublic::FromRaw32(Seq(0)).ShortString(), "[AAECA]");
  EXPECT_EQ(DiscoPublic::FromRaw32(Seq(0xa0)).ShortString(), "d:a0a1a2a3a4a5a6a7");
  EXPECT_TRUE(NodePublic().IsZero());
  EXPECT_FALSE(NodePublic::FromRaw32(Seq(0)).IsZero());
}

TEST(Key, BinaryForm) {
  const NodePublic k = NodePublic::FromRaw32(Seq(7));
  const std::string b = k.MarshalBinary();
  ASSERT_EQ(b.size(), 34u);
  EXPECT_EQ(b.substr(0, 2), "np");
  EXPECT_EQ(NodePublic::UnmarshalBinary(b).value(), k);
  EXPECT_EQ(NodePublic::UnmarshalBinary(b.substr(1)).error().Message(),
            "incorrect len for NodePublic (33 != 34)");
  EXPECT_EQ(NodePublic::UnmarshalBinary("xx" + b.substr(2)).error().Message(),
            "missing/incorrect type prefix np");
}

TEST(Key, OrderAndPrivateEquality) {
  EXPECT_LT(NodePublic::FromRaw32(Seq(1)), NodePublic::FromRaw32(Seq(2)));
  const NodePrivate a = NodePrivate::FromRaw32(Seq(3)), b = NodePrivate::FromRaw32(Seq(3));
  EXPECT_TRUE(a.Equal(b));
  EXPECT_FALSE(a.Equal(NodePrivate::FromRaw32(Seq(4))));
  // A private key never prints its bytes.
  EXPECT_EQ(Sprintf("%v", a).find("0304"), std::string::npos);
}

TEST(Key, PublicFromPrivate) {
  // RFC 7748, section 6.1.
  const Raw32 alicePriv = FromHex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a");
  const Raw32 alicePub = FromHex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a");
  const Raw32 bobPriv = FromHex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb");
  const Raw32 bobPub = FromHex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  EXPECT_EQ(NodePrivate::FromRaw32(alicePriv).Public().Raw(), alicePub);
  EXPECT_EQ(MachinePrivate::FromRaw32(bobPriv).Public().Raw(), bobPub);
}

TEST(Key, JSON) {
  const NodePublic k = NodePublic::FromRaw32(Seq(9));
  std::string out;
  jsonx::Writer w(out);
  WriteJSON(w, k);
  EXPECT_EQ(out, "\"" + k.MarshalText() + "\"");

  NodePublic got;
  EXPECT_FALSE(jsonx::DecodeText(out, got));
  EXPECT_EQ(got, k);
  EXPECT_FALSE(jsonx::DecodeText("null", got));  // null leaves the key
  EXPECT_EQ(got, k);
  const Error err = jsonx::DecodeText("\"nodekey:abc\"", got);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Message(), "key hex has the wrong size, got 3 want 64");
  EXPECT_TRUE(jsonx::DecodeText("12", got));
}

}  // namespace
}  // namespace wy::types::key
