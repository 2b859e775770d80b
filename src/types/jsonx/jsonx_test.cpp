#include "types/jsonx/jsonx.h"

// GCC 12 reports a false -Wrestrict in inlined std::string concatenation (its bug 105329).
#pragma GCC diagnostic ignored "-Wrestrict"

#include <gtest/gtest.h>

#include <string>

namespace wy::types::jsonx {
namespace {

std::string Quote(std::string_view s) {
  std::string out;
  AppendQuoted(out, s);
  return out;
}

TEST(Jsonx, WriterEscapesLikeTheDaemon) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"a<b>&c", "\"a\\u003cb\\u003e\\u0026c\""},
      {"line\u2028para\u2029", "\"line\\u2028para\\u2029\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\n\r\t\x01\x1f", "\"\\n\\r\\t\\u0001\\u001f\""},
      {"Zoë 中", "\"Zoë 中\""},
      {"bad\xff", "\"bad\\ufffd\""},
      {"", "\"\""},
  };
  for (const Case& c : cases) EXPECT_EQ(Quote(c.in), c.out) << c.in;
}

TEST(Jsonx, ReadsEscapes) {
  struct Case {
    std::string_view json, value;
  };
  const Case cases[] = {
      {R"("a\u003cb\u0026")", "a<b&"},      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\ud83d")", "\xEF\xBF\xBD"},  // lone surrogate
      {R"("\/\b\f\n\r\t")", "/\b\f\n\r\t"}, {R"("0123456789abcdef0123456789")", "0123456789abcdef0123456789"},
  };
  for (const Case& c : cases) {
    Reader r(c.json);
    EXPECT_EQ(r.ReadString(), c.value) << c.json;
    EXPECT_TRUE(r.Ok()) << c.json;
  }
}

// Bytes that are no UTF-8 read as U+FFFD each, as the daemon reads them, so a
// text read, written and read again is the same text.
TEST(Jsonx, ReadsBytesThatAreNoUtf8AsReplacements) {
  struct Case {
    std::string_view json, value;
  };
  const Case cases[] = {
      // A stored login name the fuzzer changed: two stray bytes before a valid letter.
      {"\"user@examp\x91\x9a\xd1\x9com\"", "user@examp\uFFFD\uFFFD\u045Com"},
      {"\"\xff\"", "\uFFFD"},
      {"\"long ascii run \xff then more ascii\"", "long ascii run \uFFFD then more ascii"},
      {"\"escaped\\n and \xfe\"", "escaped\n and \uFFFD"},
      {"\"cut \xe4\xb8\"", "cut \uFFFD\uFFFD"},                        // a sequence missing its last byte
      {"\"surrogate \xed\xa0\x80\"", "surrogate \uFFFD\uFFFD\uFFFD"},  // UTF-16 halves are no UTF-8
      {"\"overlong \xc0\xaf\"", "overlong \uFFFD\uFFFD"},
      {"\"valid Zo\xc3\xab \xe4\xb8\xad \xef\xbf\xbd\"", "valid Zo\u00EB \u4E2D \uFFFD"},
  };
  for (const Case& c : cases) {
    Reader r(c.json);
    const std::string got = r.ReadString();
    EXPECT_TRUE(r.Ok()) << c.json;
    EXPECT_EQ(got, c.value) << c.json;
    const std::string quoted = Quote(got);
    Reader again(quoted);
    EXPECT_EQ(again.ReadString(), got) << c.json;
  }
  // Member names too.
  Reader r("{\"k\xff\":1}");
  ASSERT_TRUE(r.BeginObject());
  std::string_view key;
  ASSERT_TRUE(r.NextKey(key));
  EXPECT_EQ(key, "k\uFFFD");
}

TEST(Jsonx, MalformedInputFailsCleanly) {
  const std::string deep(100000, '[');
  const std::string_view cases[] = {"",          "{",       "[1,", "{\"a\" 1}", "{\"a\":}", "\"abc",
                                    "\"a\x01\"", "\"\\x\"", "01x", "-",         "1.",       "1e",
                                    "tru",       "[1 2]",   "{,}", "nul",       deep,       "\"\\u12\""};
  for (std::string_view c : cases) {
    Reader r(c);
    r.Skip();
    r.ExpectEnd();
    EXPECT_FALSE(r.Ok()) << c.substr(0, 20);
    EXPECT_FALSE(r.Err().Message().empty());
  }
}

TEST(Jsonx, SkipReturnsTheValueText) {
  Reader r(R"( {"a":[1,{"b":"x]"}],"c":null} ,)");
  EXPECT_EQ(r.Skip(), R"({"a":[1,{"b":"x]"}],"c":null})");
  EXPECT_TRUE(r.Ok());
}

TEST(Jsonx, Numbers) {
  std::string out;
  Writer w(out);
  w.BeginArray();
  for (double d : {0.0, 1.0, 0.012345, 1e-7, 1e21, 123456.5, -2.5}) w.Double(d);
  w.Int(-9007199254740993);
  w.Uint(18446744073709551615ull);
  w.EndArray();
  EXPECT_EQ(out, "[0,1,0.012345,1e-7,1e+21,123456.5,-2.5,-9007199254740993,18446744073709551615]");

  Reader r("[1.5, 12, 1e2]");
  ASSERT_TRUE(r.BeginArray());
  ASSERT_TRUE(r.NextElement());
  EXPECT_EQ(r.ReadDouble(), 1.5);
  ASSERT_TRUE(r.NextElement());
  EXPECT_EQ(r.ReadInt(), 12);
  ASSERT_TRUE(r.NextElement());
  r.ReadInt();
  EXPECT_FALSE(r.Ok());  // 1e2 is no integer
}

// What the writer makes can go into a page's script as it is; text with a
// byte it would have escaped cannot.
TEST(Jsonx, HTMLSafeIsWhatTheWriterMakes) {
  for (std::string_view s : {"a<b>&c", "line\u2028para\u2029", "\xE2\x80\xA7 \xE2\x82\xAC", "plain"}) {
    std::string out;
    Writer(out).String(s);
    EXPECT_TRUE(HTMLSafe(out)) << out;
  }
  for (std::string_view s : {R"("<")", R"(">")", R"("&")", "\"\xE2\x80\xA8\"", "\"\xE2\x80\xA9\""})
    EXPECT_FALSE(HTMLSafe(s)) << s;
  EXPECT_TRUE(HTMLSafe("\"\xE2\x80\""));  // cut short: not a separator
}

TEST(Jsonx, RawIsCompactedAndEscaped) {
  std::string out;
  Writer w(out);
  w.Raw(" { \"a\" : [ 1 , \"<x>\" ] , \"b\":\"\\u003c\" } ");
  EXPECT_EQ(out, R"({"a":[1,"\u003cx\u003e"],"b":"\u003c"})");

  // A carried packet filter with a byte that is no UTF-8 (found by fuzzing):
  // written with U+FFFD, and the same again when that is carried once more.
  const std::string_view filter = "[{\"Srcs\":[\"100.64.0.0\xff\x31\x30\"],\"Caps\":[]}]";
  std::string once, twice;
  Writer(once).Raw(filter);
  Writer(twice).Raw(once);
  EXPECT_EQ(once, "[{\"Srcs\":[\"100.64.0.0\uFFFD10\"],\"Caps\":[]}]");
  EXPECT_EQ(twice, once);
}

TEST(Jsonx, MatchesKeysLikeTheDaemon) {
  static constexpr std::array<std::string_view, 3> kNames = {"ID", "Name", "sshHostKeys"};
  EXPECT_EQ(Reader::Match("Name", kNames, 1), 1);
  EXPECT_EQ(Reader::Match("Name", kNames, 0), 1);
  EXPECT_EQ(Reader::Match("SSHHostKeys", kNames, 0), 2);
  EXPECT_EQ(Reader::Match("Other", kNames, 0), -1);
}

TEST(Jsonx, Base64) {
  const std::string_view cases[] = {"", "f", "fo", "foo", "foob", "fooba", "foobar"};
  const std::string_view want[] = {"", "Zg==", "Zm8=", "Zm9v", "Zm9vYg==", "Zm9vYmE=", "Zm9vYmFy"};
  for (size_t i = 0; i < std::size(cases); i++) {
    std::string enc;
    AppendBase64(enc, std::span(reinterpret_cast<const uint8_t*>(cases[i].data()), cases[i].size()));
    EXPECT_EQ(enc, want[i]);
    std::string dec;
    ASSERT_TRUE(DecodeBase64(enc, dec));
    EXPECT_EQ(dec, cases[i]);
  }
  std::string dec;
  EXPECT_FALSE(DecodeBase64("Zm9", dec));
  EXPECT_FALSE(DecodeBase64("Z=9v", dec));
  EXPECT_FALSE(DecodeBase64("Zm9*", dec));
}

}  // namespace
}  // namespace wy::types::jsonx
