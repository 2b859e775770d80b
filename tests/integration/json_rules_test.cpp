// The rules every reader of outside JSON shares, through each way such text
// comes in: a call from the page, a control channel line, a log record and a
// batch the log catcher receives.

#include <gtest/gtest.h>

#include <string>

#include "cmd/wyrelink-gui/webview/bridge.h"
#include "fifo/fifo.h"
#include "logtail/record.h"
#include "tools/logcatcher/catcher.h"
#include "types/jsonx/value.h"

namespace wy {
namespace {

using types::jsonx::Value;

struct Rule {
  const char* name;
  std::string member;  // the value of member "a" in an object
  std::string want;    // the object as written again; empty: refused
  // The catcher first mends control bytes in strings, which its uploader
  // copies unchanged into text records.
  std::string catcherWant = want;
};

std::vector<Rule> rules() {
  // With the object and the catcher's batch around them, at the limit.
  const std::string deepest(types::jsonx::kMaxDepth - 2, '[');
  const std::string closes(types::jsonx::kMaxDepth - 2, ']');
  return {
      {"ZeroByteInString", std::string("\"x\0y\"", 5), "", R"({"a":"x\u0000y"})"},
      {"EscapedZeroByte", R"("x\u0000y")", R"({"a":"x\u0000y"})"},
      {"ControlByteInString", "\"x\x01y\"", "", R"({"a":"x\u0001y"})"},
      {"BadUtf8ReadsAsReplacement", "\"x\xff\xe2\x80y\"",
       "{\"a\":\"x\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBDy\"}"},
      {"DepthWithinTheLimit", deepest + closes, "{\"a\":" + deepest + closes + "}"},
      {"DepthBeyondTheLimit", "[[" + deepest + closes + "]]", ""},
      {"RepeatedKeyTakesTheLastValue", R"(1,"b":2,"a":3)", R"({"a":3,"b":2})"},
      {"IntegerBeyond64BitsIsFloatingPoint", "18446744073709551616", R"({"a":1.8446744073709552e+19})"},
      {"NumberBeyondTheRange", "1e400", ""},
      {"NegativeNumberBeyondTheRange", "-1e400", ""},
  };
}

class JSONRules : public testing::TestWithParam<Rule> {};

TEST_P(JSONRules, PageCall) {
  const Rule& r = GetParam();
  std::vector<std::string> replies;
  webview::Bridge b([&](std::string js) { replies.push_back(std::move(js)); });
  b.SetHome("http://127.0.0.1:1/");
  ASSERT_TRUE(b.Bind("echo", webview::Func([](Value v) { return v; })));
  b.Handle(R"({"id":7,"method":"echo","params":[{"a":)" + r.member + "}]}", "http://127.0.0.1:1/");
  if (r.want.empty()) {
    EXPECT_TRUE(replies.empty() || replies[0].find(".reject(") != std::string::npos) << replies[0];
  } else {
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0], webview::ResolveScript(7, r.want));
  }
}

TEST_P(JSONRules, ControlChannelLine) {
  const Rule& r = GetParam();
  const std::string line = "{\"a\":" + r.member + "}";
  auto got = fifo::decodeEvent(line, 1 << 20, {});
  EXPECT_EQ(got.has_value(), !r.want.empty()) << (got ? "" : got.error().Message());
}

TEST_P(JSONRules, LogRecord) {
  const Rule& r = GetParam();
  const std::string line = "{\"a\":" + r.member + "}";
  auto rec = logtail::JSONRecord(line, {});
  ASSERT_TRUE(rec.has_value());
  if (r.want.empty()) {
    // Not a record: kept whole as the text of one.
    Value v;
    ASSERT_FALSE(types::jsonx::DecodeText(*rec, v));
    ASSERT_NE(v.Find("text"), nullptr) << *rec;
    EXPECT_EQ(v.Find("a"), nullptr);
  } else {
    EXPECT_EQ(*rec, r.want + "\n");
  }
}

TEST_P(JSONRules, CatcherBody) {
  const Rule& r = GetParam();
  auto got = tools::logcatcher::ParseBatch("[{\"a\":" + r.member + "}]");
  if (r.catcherWant.empty()) {
    ASSERT_FALSE(got.has_value());
    EXPECT_NE(got.error().find("not JSON"), std::string::npos) << got.error();
  } else {
    ASSERT_TRUE(got.has_value()) << got.error();
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ((*got)[0], r.catcherWant);
  }
}

// A zero byte after a whole value does not end the text: the line is no
// record, and the log keeps all of it.
TEST(JSONRulesTrailing, ZeroByteAfterTheValue) {
  const std::string line("{\"a\":1}\0{\"b\":2}", 15);
  EXPECT_FALSE(fifo::decodeEvent(line, 1 << 20, {}).has_value());
  auto rec = logtail::JSONRecord(line, {});
  ASSERT_TRUE(rec.has_value());
  EXPECT_EQ(*rec, "{\"text\":\"{\\\"a\\\":1}\\u0000{\\\"b\\\":2}\"}\n");
  EXPECT_FALSE(tools::logcatcher::ParseBatch("[" + line + "]").has_value());
}

INSTANTIATE_TEST_SUITE_P(All, JSONRules, testing::ValuesIn(rules()),
                         [](const testing::TestParamInfo<Rule>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace wy
