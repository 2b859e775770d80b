#include "base/base64.h"

#include <gtest/gtest.h>

namespace wy::base64 {
namespace {

TEST(Base64Test, RoundTrip) {
  struct Case {
    std::string data, text;
  } cases[] = {
      {"", ""},        {"a", "YQ=="},        {"ab", "YWI="},
      {"abc", "YWJj"}, {"abcd", "YWJjZA=="}, {std::string("\0\xff\xfe", 3), "AP/+"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Encode(c.data), c.text);
    auto d = Decode(c.text);
    ASSERT_TRUE(d.has_value()) << c.text;
    EXPECT_EQ(*d, c.data);
  }
}

TEST(Base64Test, Malformed) {
  for (std::string_view bad : {"Y", "YQ", "YQ=", "YQ==YQ==", "Y===", "YW!j", "YWJj\n"}) {
    auto d = Decode(bad);
    ASSERT_FALSE(d.has_value()) << bad;
    EXPECT_TRUE(d.error().Message().starts_with("illegal base64 data at input byte ")) << d.error().Message();
  }
}

}  // namespace
}  // namespace wy::base64
