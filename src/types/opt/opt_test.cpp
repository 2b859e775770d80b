#include "types/opt/opt.h"

// GCC 12 reports a false -Wrestrict in inlined std::string concatenation (its bug 105329).
#pragma GCC diagnostic ignored "-Wrestrict"

#include <gtest/gtest.h>

namespace wy::types::opt {
namespace {

TEST(OptBool, TextForms) {
  EXPECT_EQ(Bool().String(), "");
  EXPECT_EQ(Bool(true).String(), "true");
  EXPECT_EQ(Bool(false).String(), "false");
  Bool b(true);
  b.Clear();
  EXPECT_EQ(b.String(), "unset");
  EXPECT_FALSE(b.Get().has_value());
  EXPECT_EQ(Bool(false).Get(), std::optional<bool>(false));
  EXPECT_TRUE(Bool(true).EqualBool(true));
  EXPECT_FALSE(Bool().EqualBool(false));

  for (std::string_view s : {"", "unset", "true", "false"}) {
    auto v = Bool::FromString(s);
    ASSERT_TRUE(v.has_value()) << s;
    EXPECT_EQ(v->String(), s);
  }
  EXPECT_EQ(Bool::FromString("yes").error().Message(), "invalid opt.Bool value \"yes\"");
}

TEST(OptBool, JSON) {
  struct Case {
    std::string_view json;
    std::string_view text;  // after reading
    std::string_view err;
  };
  const Case cases[] = {
      {"true", "true", ""},
      {"false", "false", ""},
      {"null", "unset", ""},
      {"yes", "", "invalid opt.Bool value \"yes\""},
      {"\"true\"", "", "invalid opt.Bool value \"\\\"true\\\"\""},
      {"1", "", "invalid opt.Bool value \"1\""},
      {"{}", "", "invalid opt.Bool value \"{}\""},
  };
  for (const Case& c : cases) {
    Bool b;
    const Error err = jsonx::DecodeText(c.json, b);
    if (c.err.empty()) {
      EXPECT_FALSE(err) << c.json;
      EXPECT_EQ(b.String(), c.text) << c.json;
    } else {
      ASSERT_TRUE(err) << c.json;
      EXPECT_EQ(err.Message(), c.err);
    }
    auto direct = Bool::UnmarshalJSON(c.json);
    EXPECT_EQ(direct.has_value(), c.err.empty()) << c.json;
  }
}

TEST(OptBool, UnsetRoundTrip) {
  // Written from "" or "unset" gives null; null reads back as "unset".
  for (std::string_view s : {"", "unset"}) {
    const Bool b = Bool::FromString(s).value();
    EXPECT_EQ(b.MarshalJSON(), "null");
    std::string out;
    jsonx::Writer w(out);
    WriteJSON(w, b);
    Bool back(true);
    ASSERT_FALSE(jsonx::DecodeText(out, back));
    EXPECT_EQ(back.String(), "unset");
  }
}

}  // namespace
}  // namespace wy::types::opt
