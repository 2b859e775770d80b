/*
 * Checks redaction, excerpts and control-byte escaping against exact strings built from one sample
 * key. Named table rows cover the small cases, and the excerpt test places a key and a wide
 * character across the default 1024-byte bound.
 */
#include "base/logsafe.h"

#include <gtest/gtest.h>

#include <string>

namespace wy {
namespace {

// 64 digits, the last six in upper case, so both cases of hex digit are covered. It must stay
// above kKey, which is built from it during initialization.
const std::string kHex = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789ABCDEF";
const std::string kKey = "privkey:" + kHex;
const std::string kDots = "\xE2\x80\xA6";

TEST(LogSafeTest, RedactPrivateKeys) {
  // The nodekey row shows that the prefix decides, not the digits; the overlong row shows that the
  // whole run of digits goes, not just 64.
  struct Case {
    const char* name;
    std::string in, want;
  } cases[] = {
      {"no key", "nodekey:" + kHex, "nodekey:" + kHex},
      {"one key in JSON", R"({"PrivateKey":")" + kKey + R"("})",
       R"({"PrivateKey":"privkey:)" + kDots + R"("})"},
      {"two keys", kKey + " " + kKey, "privkey:" + kDots + " privkey:" + kDots},
      {"any case of the prefix", "PrivKey:" + kHex, "PrivKey:" + kDots},
      {"a cut or malformed key", "privkey:0a1b", "privkey:" + kDots},
      {"an overlong key", kKey + "00", "privkey:" + kDots},
      {"prefix without digits", "privkey:zero privkey:", "privkey:zero privkey:"},
      {"prefix at the very end", "x privkey", "x privkey"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(RedactPrivateKeys(c.in), c.want) << c.name;
}

TEST(LogSafeTest, ExcerptIsBoundedRedactedAndStatesTheLength) {
  EXPECT_EQ(LogExcerpt("short " + kKey), "short privkey:" + kDots);

  // The key sits near the start, inside the part that the excerpt keeps, so it must be redacted
  // and not merely cut away.
  std::string big = "{\"k\":\"" + kKey + "\",\"pad\":\"" + std::string(4 << 20, 'x') + "\"}";
  std::string e = LogExcerpt(big);
  // The 64 spare bytes leave room for the ellipsis and the length note.
  EXPECT_LT(e.size(), kLogExcerptBytes + 64);
  EXPECT_EQ(e.find(kHex.substr(0, 16)), std::string::npos);
  EXPECT_TRUE(e.ends_with(kDots + "(" + std::to_string(big.size()) + " bytes in all)")) << e.substr(1000);

  // A key cut by the bound shows none of its digits either.
  std::string atCut = std::string(kLogExcerptBytes - 20, 'a') + kKey;
  // The key starts at byte 1004, so the cut at 1024 keeps its 8-byte prefix and 12 digits, which
  // must then be redacted.
  EXPECT_EQ(LogExcerpt(atCut).find("0123"), std::string::npos);

  // The cut never splits a character: 1023 ASCII bytes, then a 3-byte one.
  std::string wide = std::string(kLogExcerptBytes - 1, 'a') + "\xE7\xBB\x87" + "tail";
  // Byte 1024 is the character's second byte, so the cut moves back one to 1023.
  EXPECT_EQ(LogExcerpt(wide), std::string(kLogExcerptBytes - 1, 'a') + kDots + "(" +
                                  std::to_string(wide.size()) + " bytes in all)");
}

TEST(LogSafeTest, SafeLogTextEscapesControlBytesButKeepsLinesAndTabs) {
  // The NUL row passes its length, 7, because a plain literal would end at the embedded zero.
  struct Case {
    const char* name;
    std::string in, want;
  } cases[] = {
      {"plain", "a line\twith tab\n", "a line\twith tab\n"},
      {"NUL", std::string("err \0 x", 7), "err \\x00 x"},
      {"CR and escape", "a\rb\x1b[31m", "a\\rb\\x1b[31m"},
      {"DEL and bell", "\x7f\a", "\\x7f\\a"},
      {"key and control", kKey + std::string(1, '\0'), "privkey:" + kDots + "\\x00"},
      {"UTF-8 stays", "\xE7\xBB\x87\xE5\xB2\x9A", "\xE7\xBB\x87\xE5\xB2\x9A"},
  };
  for (const auto& c : cases) EXPECT_EQ(SafeLogText(c.in), c.want) << c.name;
}

}  // namespace
}  // namespace wy
