#include "types/logger/logger.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

namespace wy::types::logger {
namespace {

using namespace std::chrono_literals;
using testing::ElementsAre;
using testing::IsEmpty;

// Records what reaches the underlying function, formatted.
struct recorder {
  std::vector<std::string> lines;
  Logf logf() {
    return Logf([this](std::string_view f, std::span<const FmtArg> a) { lines.push_back(Vsprintf(f, a)); });
  }
};

struct fakeClock {
  std::chrono::steady_clock::time_point t{};
  Clock fn() {
    return [this] { return t; };
  }
};

class RateLimitTest : public testing::Test {
 protected:
  Logf limited(int maxCache = 100, bool disabled = false) {
    return detail::rateLimited(rec.logf(), 5s, 5, maxCache, clock.fn(), disabled);
  }
  recorder rec;
  fakeClock clock;
};

TEST_F(RateLimitTest, BurstThenNoticeThenDroppedCount) {
  Logf lf = limited();
  for (int i = 1; i <= 6; i++) {
    lf("line %d", i);
    clock.t += 100ms;
  }
  EXPECT_THAT(rec.lines, ElementsAre("line 1", "line 2", "line 3", "line 4", "line 5",
                                     "[RATELIMIT] format(\"line %d\")"));
  rec.lines.clear();

  clock.t += 5s;  // one token: still blocked
  lf("line %d", 7);
  EXPECT_THAT(rec.lines, IsEmpty());
  clock.t += 5s;  // two tokens
  lf("line %d", 8);
  EXPECT_THAT(rec.lines, ElementsAre("[RATELIMIT] format(\"line %d\") (2 dropped)", "line 8"));
}

TEST_F(RateLimitTest, NoDroppedCountWhenNothingWasDropped) {
  Logf lf = limited();
  for (int i = 0; i < 5; i++) lf("x");
  rec.lines.clear();
  clock.t += 10s;
  lf("x");
  EXPECT_THAT(rec.lines, ElementsAre("x"));
}

TEST_F(RateLimitTest, RateFreeFormatsAreNeverLimited) {
  Logf lf = limited();
  for (int i = 0; i < 20; i++) lf("SetPrefs: %v", i);
  for (int i = 0; i < 20; i++) lf("wgengine: v%v peers: %v", 1, i);
  EXPECT_EQ(rec.lines.size(), 40u);
}

TEST_F(RateLimitTest, LeastRecentlyUsedFormatIsForgotten) {
  Logf lf = limited(100);
  for (int i = 0; i < 5; i++) lf("first");  // bucket empty, blocked
  rec.lines.clear();
  lf("first");  // dropped; "first" is now the most recently used
  for (int i = 0; i < 99; i++) lf(Sprintf("fmt %d", i));
  lf("first");  // still tracked: 100 formats
  EXPECT_EQ(rec.lines.size(), 99u);
  lf("fmt 100");  // the 101st format evicts the least recently used one, "fmt 0"
  rec.lines.clear();
  for (int i = 0; i < 5; i++) lf("fmt 0");
  EXPECT_EQ(rec.lines.size(), 6u) << "a forgotten format starts again with a full bucket";
  lf("first");
  EXPECT_EQ(rec.lines.size(), 6u) << "still blocked: it was not forgotten";
}

TEST_F(RateLimitTest, DisabledByKnobPassesEverything) {
  Logf lf = limited(100, /*disabled=*/true);
  for (int i = 0; i < 20; i++) lf("same");
  EXPECT_EQ(rec.lines.size(), 20u);
}

TEST(LoggerTest, FuncWriterLogsOneLine) {
  recorder rec;
  std::vector<std::string> formats;
  Logf lf([&](std::string_view f, std::span<const FmtArg> a) {
    formats.emplace_back(f);
    rec.lines.push_back(Vsprintf(f, a));
  });
  auto w = FuncWriter(lf);
  auto n = w->Write("abc");
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 3u);
  EXPECT_THAT(formats, ElementsAre("%s"));
  EXPECT_THAT(rec.lines, ElementsAre("abc"));
}

TEST(LoggerTest, RusagePrefix) {
  std::vector<std::string> formats;
  recorder rec;
  Logf lf([&](std::string_view f, std::span<const FmtArg> a) {
    formats.emplace_back(f);
    rec.lines.push_back(Vsprintf(f, a));
  });
  RusagePrefixLog(lf)("hello %s", "world");
  ASSERT_EQ(rec.lines.size(), 1u);
  EXPECT_TRUE(std::regex_match(formats[0], std::regex(R"(\d+\.\dM/\d+\.\dM hello %s)"))) << formats[0];
  EXPECT_THAT(rec.lines[0], testing::EndsWith("M hello world"));
}

struct testRecord {
  static constexpr std::string_view kGoType = "logger.testRecord";
  std::string a;
  void Format(FmtState& s, char) const { s.Struct({{"a", a}}); }
};
void to_json(types::jsonx::Value& j, const testRecord& r) { j = types::jsonx::Value::Object{{"a", r.a}}; }

TEST(LoggerTest, JSONRecord) {
  std::vector<std::string> formats;
  recorder rec;
  Logf lf([&](std::string_view f, std::span<const FmtArg> a) {
    formats.emplace_back(f);
    rec.lines.push_back(Vsprintf(f, a));
  });
  JSON(lf, 12, "rec<t>", testRecord{"x&y"});
  ASSERT_EQ(rec.lines.size(), 1u);
  EXPECT_EQ(formats[0], std::string("[v\0JSON]%d%s", 12));
  static constexpr char kWant[] = "[v\0JSON]2{\"rec\\u003ct\\u003e\":{\"a\":\"x\\u0026y\"}}";
  EXPECT_EQ(rec.lines[0], std::string(kWant, sizeof kWant - 1));

  rec.lines.clear();
  JSON(lf, 1, "bad", testRecord{"\xff"});
  ASSERT_EQ(rec.lines.size(), 1u);
  EXPECT_THAT(rec.lines[0],
              testing::StartsWith("[unexpected]: failed to encode structured JSON log record of type "
                                  "\"bad\" / logger.testRecord: "));
}

}  // namespace
}  // namespace wy::types::logger
