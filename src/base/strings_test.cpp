#include "base/strings.h"

#include <gtest/gtest.h>

namespace wy {
namespace {

TEST(StringsTest, Utf16RoundTripAndReplacement) {
  struct Case {
    std::string utf8;
    std::u16string utf16;
    std::string back;  // what Utf16ToUtf8 gives for utf16
  } cases[] = {
      {"", u"", ""},
      {"abc", u"abc", "abc"},
      {"当前设备", u"当前设备", "当前设备"},
      {"\xF0\x9F\x98\x80", u"\U0001F600", "\xF0\x9F\x98\x80"},  // surrogate pair
      {"a\xff"
       "b",
       u"a\uFFFD"
       "b",
       "a\xEF\xBF\xBD"
       "b"},                                                                            // invalid byte
      {"\xE4\xB8", u"\uFFFD\uFFFD", "\xEF\xBF\xBD\xEF\xBF\xBD"},                        // truncated sequence
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16) << c.utf8;
    EXPECT_EQ(Utf16ToUtf8(c.utf16), c.back) << c.utf8;
  }
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xEF\xBF\xBD") << "lone surrogate";
}

TEST(StringsTest, EscapeArg) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"", R"("")"},
      {"url.dll,FileProtocolHandler", "url.dll,FileProtocolHandler"},
      {"https://x/a b", R"("https://x/a b")"},
      {R"(a"b)", R"("a\"b")"},
      {R"(c:\dir with space\)", R"("c:\dir with space\\")"},
      {R"(a\\"b c)", R"("a\\\\\"b c")"},
      {R"(no\space)", R"(no\space)"},
  };
  for (const auto& c : cases) EXPECT_EQ(EscapeArg(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace wy
