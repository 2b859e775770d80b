/*
 * Pins the exact escaped text, including U+2026, which shares its first two bytes with the line
 * separators and must come through unescaped.
 */
#include "base/json.h"

#include <gtest/gtest.h>

namespace wy {
namespace {

TEST(JSONTest, EscapeForHTML) {
  EXPECT_EQ(EscapeJSONForHTML(R"({"a":"<b>&amp;</b>"})"), R"({"a":"\u003cb\u003e\u0026amp;\u003c/b\u003e"})");
  EXPECT_EQ(EscapeJSONForHTML("\"x\xE2\x80\xA8y\xE2\x80\xA9z\xE2\x80\xA6\""),
            "\"x\\u2028y\\u2029z\xE2\x80\xA6\"");
  EXPECT_EQ(EscapeJSONForHTML("\"\xE2\x80\""), "\"\xE2\x80\"") << "a cut sequence is copied";
}

}  // namespace
}  // namespace wy
