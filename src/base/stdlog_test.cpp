/*
 * Drives the process-wide logger through the stdlog functions and inspects what reaches its
 * writer. The fixture installs a captureWriter before each test, and the tests compare its
 * recorded strings, one per Write, with the expected lines.
 */
#include "base/stdlog.h"

#include <gtest/gtest.h>

#include <mutex>
#include <regex>
#include <thread>
#include <vector>

namespace wy {
namespace {

class captureWriter final : public Writer {
 public:
  std::expected<size_t, Error> Write(std::string_view p) override {
    std::lock_guard lock(mu);
    writes.emplace_back(p);
    return p.size();
  }
  std::mutex mu;
  std::vector<std::string> writes;
};

class StdlogTest : public testing::Test {
 protected:
  void SetUp() override { stdlog::SetOutput(w); }
  // The logger outlives each test, so its defaults are restored here or settings would leak into
  // the next one.
  void TearDown() override {
    stdlog::SetOutput(nullptr);
    stdlog::SetFlags(stdlog::LstdFlags);
    stdlog::SetPrefix("");
  }
  std::shared_ptr<captureWriter> w = std::make_shared<captureWriter>();
};

TEST_F(StdlogTest, PrefixPlacementAndLineEnds) {
  stdlog::SetFlags(0);
  stdlog::SetPrefix("p: ");
  stdlog::Printf("a %d", 1);
  stdlog::Output("b\n");
  stdlog::Output("");
  // With no date or time flags the header is empty, so the prefix still comes first, now added by
  // Output.
  stdlog::SetFlags(stdlog::Lmsgprefix);
  stdlog::Output("c");
  EXPECT_EQ(w->writes, (std::vector<std::string>{"p: a 1\n", "p: b\n", "p: \n", "p: c\n"}));
}

TEST_F(StdlogTest, LinesCarryNoKeyAndNoRawControlByte) {
  stdlog::SetFlags(0);
  const std::string key = "privkey:" + std::string(64, 'e');
  // The explicit length 3 keeps the zero byte, where a plain literal would end at "a".
  stdlog::Printf("daemon said %s: %s", std::string("a\0b", 3), key);
  ASSERT_EQ(w->writes.size(), 1u);
  EXPECT_EQ(w->writes[0], "daemon said a\\x00b: privkey:\xE2\x80\xA6\n");
}

TEST_F(StdlogTest, HeaderHasDateTimeAndMicroseconds) {
  // Ltime is left out on purpose of the flags: Lmicroseconds alone must still print the time.
  stdlog::SetFlags(stdlog::Ldate | stdlog::Lmicroseconds | stdlog::LUTC | stdlog::Lmsgprefix);
  stdlog::SetPrefix("[x] ");
  stdlog::Output("hello");
  ASSERT_EQ(w->writes.size(), 1u);
  EXPECT_TRUE(
      std::regex_match(w->writes[0], std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d\.\d{6} \[x\] hello\n)")))
      << w->writes[0];
}

TEST_F(StdlogTest, ConcurrentLinesStayWhole) {
  stdlog::SetFlags(0);
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; i++) stdlog::Printf("task %d line %d", t, i);
    });
  }
  // Destroying the jthreads joins them, so all 4 * 200 = 800 lines are in before writes is read.
  threads.clear();
  ASSERT_EQ(w->writes.size(), 800u);
  for (const auto& line : w->writes) {
    EXPECT_TRUE(std::regex_match(line, std::regex(R"(task \d line \d+\n)"))) << line;
  }
}

}  // namespace
}  // namespace wy
