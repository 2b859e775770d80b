#include "logtail/record.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "logtail/batch.h"
#include "logtail/buffer.h"

namespace wy::logtail {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;
using ::testing::ElementsAre;

TEST(LogLevelTest, MarkersAreTakenOut) {
  struct Case {
    std::string_view in;
    int level;
    std::string_view text;
  } cases[] = {
      {"[v1] hello", 1, "hello"},
      {"a [v1] b [v1] c", 1, "a b c"},
      {"[v2] x [v1] y", 1, "[v2] x y"},  // v1 wins, only its markers go
      {"x [v2] y", 2, "x y"},
      {std::string_view("pre[v\0JSON]3{\"a\":1}", 19), 3, "{\"a\":1}"},
      {std::string_view("[v\0JSON]3", 9), 0, std::string_view("[v\0JSON]3", 9)},  // nothing after the digit
      {std::string_view("[v\0JSON]x{}", 11), 0, std::string_view("[v\0JSON]x{}", 11)},
      {"{\"text\":\"[v1] kept\"}", 0, "{\"text\":\"[v1] kept\"}"},
      {"[v3] unknown", 0, "[v3] unknown"},
      {"", 0, ""},
  };
  for (const auto& c : cases) {
    Leveled l = ParseAndRemoveLogLevel(c.in);
    EXPECT_EQ(l.level, c.level) << c.in;
    EXPECT_EQ(l.text, c.text) << c.in;
  }
}

TEST(RecordTest, ClientTimeInRFC3339) {
  const auto t = std::chrono::system_clock::time_point(seconds(1704161045));
  EXPECT_EQ(RFC3339Nano(t, 3600), "2024-01-02T03:04:05+01:00");
  EXPECT_EQ(RFC3339Nano(t + nanoseconds(500000000), 0), "2024-01-02T02:04:05.5Z");
  EXPECT_EQ(RFC3339Nano(t + nanoseconds(123456789), -3600), "2024-01-02T01:04:05.123456789-01:00");
}

TEST(RecordTest, TextRecordsByteForByte) {
  RecordMeta none;
  EXPECT_EQ(TextRecord("hello", none), "{\"text\": \"hello\"}\n");

  RecordMeta all{
      .clientTime = "2024-01-02T03:04:05Z", .procID = 7, .procSeq = 2, .metrics = "N0a", .level = 1};
  EXPECT_EQ(TextRecord("hi", all),
            "{\"logtail\": {\"client_time\": \"2024-01-02T03:04:05Z\",\"proc_id\": 7,\"proc_seq\": 2}, "
            "\"metrics\": \"N0a\",\"v\":1,\"text\": \"hi\"}\n");
  RecordMeta seqOnly{.procSeq = 3};
  EXPECT_EQ(TextRecord("x", seqOnly), "{\"logtail\": {\"proc_seq\": 3}, \"text\": \"x\"}\n");

  // Seven bytes are escaped; everything else, control bytes and bad UTF-8
  // included, is copied.
  EXPECT_EQ(TextRecord("a\tb\"c\\d\n\r\b\f\x01\xff", none),
            "{\"text\": \"a\\tb\\\"c\\\\d\\n\\r\\b\\f\x01\xff\"}\n");

  const std::string long_(20000, 'x');
  std::string rec = TextRecord(long_, none);
  EXPECT_EQ(rec, "{\"text\": \"" + std::string(16384, 'x') + "\xe2\x80\xa6+3616\"}\n");
  RecordMeta low{.lowMemory = true};
  EXPECT_EQ(TextRecord(std::string(300, 'y'), low),
            "{\"text\": \"" + std::string(255, 'y') + "\xe2\x80\xa6+45\"}\n");
}

TEST(RecordTest, JSONRecordsAreReencodedWithSortedKeys) {
  RecordMeta meta{.clientTime = "T", .procSeq = 4, .level = 2};
  auto rec = JSONRecord(R"({"z":1,"a":"<b>","logtail":{"x":1}})", meta);
  ASSERT_TRUE(rec.has_value());
  EXPECT_EQ(*rec,
            "{\"a\":\"\\u003cb\\u003e\",\"error_has_logtail\":{\"x\":1},"
            "\"logtail\":{\"client_time\":\"T\",\"proc_seq\":4},\"v\":2,\"z\":1}\n");
  // The caller's "logtail" is kept aside even when ours is not written.
  auto plain = JSONRecord(R"({"logtail":"mine"})", RecordMeta{});
  EXPECT_EQ(*plain, "{\"error_has_logtail\":\"mine\",\"logtail\":null}\n");
  // Not an object: it becomes one.
  EXPECT_EQ(*JSONRecord("{not json", RecordMeta{}), "{\"text\":\"{not json\"}\n");
  RecordMeta low{.lowMemory = true};
  auto cut = JSONRecord("{\"text\":\"" + std::string(300, 'q') + "\"}", low);
  EXPECT_EQ(nlohmann::json::parse(*cut)["text"].get<std::string>(), std::string(254, 'q') + "\xe2\x80\xa6");
}

TEST(MemBufferTest, DropsWhenFullAndSaysHowMany) {
  auto b = NewMemoryBuffer(2);
  ASSERT_TRUE(b->Write("r1").has_value());
  ASSERT_TRUE(b->Write("r2").has_value());
  for (int i = 0; i < 3; i++) {
    auto full = b->Write("lost");
    ASSERT_FALSE(full.has_value());
    EXPECT_EQ(full.error().Message(), "logtail: buffer full");
  }
  std::vector<std::string> read;
  auto take = [&] {
    auto r = b->TryReadLine();
    if (r && *r) read.push_back(**r);
    return r && *r;
  };
  EXPECT_TRUE(take());
  ASSERT_TRUE(b->Write("r3").has_value());
  while (take()) {
  }
  EXPECT_THAT(read, ElementsAre("r1", "r2", "----------- 3 logs dropped ----------", "r3"));
}

TEST(BatchTest, DrainsRecordsIntoOneBody) {
  auto b = NewMemoryBuffer(kMemBufferSize);
  std::vector<std::string> raw;
  DrainHooks hooks{.waitForRecord = [] { return false; },
                   .rawRecord =
                       [&](std::string_view r) {
                         raw.emplace_back(r);
                         return TextRecord(r, RecordMeta{});
                       }};
  std::string body;
  EXPECT_FALSE(DrainPending(*b, hooks, body));  // nothing: never sent
  EXPECT_EQ(body, "[]");

  ASSERT_TRUE(b->Write("{\"text\": \"a\"}\n").has_value());
  ASSERT_TRUE(b->Write("").has_value());
  ASSERT_TRUE(b->Write("crash in a previous run\n").has_value());
  ASSERT_TRUE(b->Write("{\"text\": \"b\"}\n").has_value());
  EXPECT_TRUE(DrainPending(*b, hooks, body));
  EXPECT_EQ(body, "[{\"text\": \"a\"}\n,{\"text\": \"crash in a previous run\\n\"}\n,{\"text\": \"b\"}\n]");
  EXPECT_THAT(raw, ElementsAre("crash in a previous run\n"));

  // A JSON object cut by zero bytes, as a disk buffer may hold after a crash
  // (found by fuzzing): a text record, so the batch stays JSON.
  std::string line = "{\"text\":\"first file\"}";
  line.append(3, '\0');
  line.append("e\"}\n");
  ASSERT_TRUE(b->Write(line).has_value());
  EXPECT_TRUE(DrainPending(*b, hooks, body));
  EXPECT_EQ(raw.back(), line);
  std::string want = "[";
  want.append(TextRecord(line, RecordMeta{}));
  want.push_back(']');
  EXPECT_EQ(body, want);
}

// A record of this run whose text holds bytes that are not UTF-8 (and a
// control character, copied as it is) stays the record it is, with its
// fields; only text that is not a record is wrapped.
TEST(BatchTest, RecordsWithBytesThatAreNotUTF8KeepTheirFields) {
  auto b = NewMemoryBuffer(kMemBufferSize);
  int wrapped = 0;
  DrainHooks hooks{.waitForRecord = [] { return false; },
                   .rawRecord =
                       [&](std::string_view r) {
                         wrapped++;
                         return TextRecord(r, RecordMeta{});
                       }};
  const std::string rec =
      TextRecord("caf\xe9 \xff\xfe \x01 done", RecordMeta{.procID = 7, .procSeq = 3, .level = 1});
  ASSERT_TRUE(b->Write(rec).has_value());
  ASSERT_TRUE(b->Write("{\"text\": \"\xff\"} trailing\n").has_value());  // not JSON, whatever the bytes
  std::string body;
  EXPECT_TRUE(DrainPending(*b, hooks, body));
  EXPECT_EQ(body.substr(0, rec.size() + 1), "[" + rec);
  EXPECT_EQ(wrapped, 1);
  EXPECT_THAT(rec, ::testing::HasSubstr("\"proc_id\": 7,\"proc_seq\": 3}, \"v\":1,"));
}

TEST(BatchTest, StopsAtAbout256KiB) {
  auto b = NewMemoryBuffer(kMemBufferSize);
  const std::string rec = TextRecord(std::string(16000, 'x'), RecordMeta{});
  for (int i = 0; i < 20; i++) ASSERT_TRUE(b->Write(rec).has_value());
  DrainHooks hooks{.waitForRecord = [] { return false; }, .rawRecord = nullptr};
  std::string body;
  ASSERT_TRUE(DrainPending(*b, hooks, body));
  // Records are added while the body is under 256 KiB: 17 of them.
  EXPECT_EQ(body.size(), 2 + 17 * rec.size() + 16);
  ASSERT_TRUE(DrainPending(*b, hooks, body));
  EXPECT_EQ(body.size(), 2 + 3 * rec.size() + 2);
}

}  // namespace
}  // namespace wy::logtail
