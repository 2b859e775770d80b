#include "types/jsonx/value.h"

#include <gtest/gtest.h>

#include <expected>
#include <string>

namespace wy::types::jsonx {
namespace {

std::expected<Value, Error> parse(std::string_view text) {
  Value v;
  if (Error err = DecodeText(text, v)) return std::unexpected(err);
  return v;
}

std::string encode(const Value& v, const EncodeOptions& opts = {}) {
  std::string out;
  Error err = Encode(v, out, opts);
  EXPECT_FALSE(err) << err.Message();
  return out;
}

// Texts read, then written compact: the written form of each kind of value.
TEST(JsonxValue, ReadsAndWritesEveryKind) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {R"( { "b" : [1, -2, true, false, null] , "a" : {} , "c" : [] } )",
       R"({"b":[1,-2,true,false,null],"a":{},"c":[]})"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"18446744073709551616", "1.8446744073709552e+19"},  // beyond 64 bits: floating point
      {"-0", "0"},
      {"1.0", "1.0"},
      {"1e2", "100.0"},
      {"-0.0", "-0.0"},
      {"0.5", "0.5"},
      {"123456789012345.5", "123456789012345.5"},
      {"1e15", "1e+15"},
      {"1e14", "100000000000000.0"},
      {"0.0001", "0.0001"},
      {"0.00001", "1e-05"},
      {"1.5e-300", "1.5e-300"},
      {"1e-400", "0.0"},  // below the smallest: the nearest value
      {R"("\/ \u00e9 \ud83d\ude00 \u0000")", "\"/ \xC3\xA9 \xF0\x9F\x98\x80 \\u0000\""},
      {R"("\b\f\n\r\t\u0001\u007f")", "\"\\b\\f\\n\\r\\t\\u0001\x7f\""},
      {R"("<a href='x'>&amp;</a> \u2028\u2029")",
       R"("\u003ca href='x'\u003e\u0026amp;\u003c/a\u003e \u2028\u2029")"},
  };
  for (const Case& c : cases) {
    auto v = parse(c.in);
    ASSERT_TRUE(v.has_value()) << c.in << ": " << v.error().Message();
    EXPECT_EQ(encode(*v), c.out) << c.in;
  }
}

TEST(JsonxValue, WriterOptions) {
  Value v = Value::Object{{"z", 1}, {"a<", "x\xE2\x80\xA8"}, {"m", Value::Object{{"b", 2}, {"a", 1}}}};
  EXPECT_EQ(encode(v), "{\"z\":1,\"a\\u003c\":\"x\\u2028\",\"m\":{\"b\":2,\"a\":1}}");
  EXPECT_EQ(encode(v, {.sortKeys = true}), "{\"a\\u003c\":\"x\\u2028\",\"m\":{\"a\":1,\"b\":2},\"z\":1}");
  EXPECT_EQ(encode(v, {.htmlSafe = false}), "{\"z\":1,\"a<\":\"x\xE2\x80\xA8\",\"m\":{\"b\":2,\"a\":1}}");
}

// Bytes that are no UTF-8 in a value made by the program: an error, or each
// maximal ill-formed subsequence as one U+FFFD.
TEST(JsonxValue, BadUtf8InAMadeValue) {
  struct Case {
    std::string_view in, replaced;
  };
  const Case cases[] = {
      {"a\xff", "a\xEF\xBF\xBD"},
      {"\xE2\x80z", "\xEF\xBF\xBDz"},                            // a cut sequence is one replacement
      {"\xE2\xFF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // a bad byte after a start is its own
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"end\xF0\x9F\x98", "end\xEF\xBF\xBD"},                    // cut at the end
  };
  for (const Case& c : cases) {
    std::string out;
    EXPECT_TRUE(Encode(Value(c.in), out)) << c.in;
    std::string want = "\"";  // appends: GCC 12 warns wrongly on + for Windows targets
    want += c.replaced;
    want += '"';
    EXPECT_EQ(encode(Value(c.in), {.replaceBadUtf8 = true}), want);
  }
}

TEST(JsonxValue, RepeatedKeysKeepTheFirstPlaceAndTheLastValue) {
  for (int n : {3, 20}) {  // both ways of finding repeats
    std::string text = "{\"k\":0";
    for (int i = 1; i < n; i++) {
      text += ",\"x";
      text += std::to_string(i);
      text += "\":";
      text += std::to_string(i);
    }
    text += ",\"k\":\"last\",\"x1\":\"again\"}";
    auto v = parse(text);
    ASSERT_TRUE(v.has_value()) << text;
    const Value::Object& o = v->AsObject();
    ASSERT_EQ(o.size(), static_cast<size_t>(n));
    EXPECT_EQ(o[0].first, "k");
    EXPECT_EQ(o[0].second, Value("last"));
    EXPECT_EQ(o[1].second, Value("again"));
    std::string last = "x";
    last += std::to_string(n - 1);
    EXPECT_EQ(o.back().first, last);
  }
}

TEST(JsonxValue, NestingUpToTheLimitReadsWritesAndFrees) {
  const std::string deep = std::string(kMaxDepth, '[') + std::string(kMaxDepth, ']');
  auto v = parse(deep);
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(encode(*v), deep);
  EXPECT_TRUE(Valid(deep));
  std::string deeper = "[";
  deeper += deep;
  deeper += ']';
  EXPECT_FALSE(parse(deeper).has_value());
  EXPECT_FALSE(Valid(deeper));
}

TEST(JsonxValue, AccessAndCompare) {
  Value v;
  v["a"] = 1;
  v["b"]["c"] = true;
  v["a"] = "one";
  EXPECT_EQ(encode(v), R"({"a":"one","b":{"c":true}})");
  EXPECT_EQ(v, *parse(R"({"b":{"c":true},"a":"one"})"));
  EXPECT_NE(v, *parse(R"({"a":"one"})"));
  EXPECT_EQ(Value(1), Value(1u));
  EXPECT_EQ(Value(1), Value(1.0));
  EXPECT_NE(Value(-1), Value(static_cast<uint64_t>(-1)));
  EXPECT_EQ(v.Find("zz"), nullptr);
  EXPECT_EQ(Value(2).Find("a"), nullptr);
  EXPECT_EQ(Value(nullptr).TypeName(), "null");
  EXPECT_EQ(Value(1.5).TypeName(), "number");
}

}  // namespace
}  // namespace wy::types::jsonx
