#include "base/testing/child_process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace wy::testing {
namespace {

using namespace std::chrono_literals;

constexpr auto kTimeout = 20s;

// The tests start this program again as their child; the environment tells it
// which child to be, before any test runs.
const bool isChild = [] {
  const char* mode = std::getenv("WY_TEST_CHILD_MODE");
  if (!mode) return false;
  if (std::string_view(mode) == "lines") {
    const char* v = std::getenv("WY_TEST_VALUE");
    std::printf("first\r\nsecond\nvalue=%s\nno line end", v ? v : "<unset>");
    std::fflush(stdout);
    std::_Exit(7);
  }
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) std::this_thread::sleep_for(1h);
}();

std::unique_ptr<ChildProcess> startChild(std::string mode, std::vector<std::string> env = {}) {
  env.push_back("WY_TEST_CHILD_MODE=" + mode);
  auto c = ChildProcess::Start(ChildProcess::ExecutablePath(), {.args = {}, .env = env});
  EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().Message());
  return c ? std::move(*c) : nullptr;
}

TEST(ChildProcessTest, ReadsLinesEnvironmentAndExitCode) {
  auto c = startChild("lines", {"WY_TEST_VALUE=a b=c"});
  ASSERT_TRUE(c);
  EXPECT_EQ(c->ReadLine(kTimeout).value_or("?"), "first");  // "\r\n" taken off too
  EXPECT_EQ(c->ReadLine(kTimeout).value_or("?"), "second");
  EXPECT_EQ(c->WaitForLine("value=", kTimeout).value_or("?"), "value=a b=c");
  EXPECT_EQ(c->ReadLine(kTimeout).value_or("?"), "no line end");
  auto end = c->ReadLine(kTimeout);
  ASSERT_FALSE(end);
  EXPECT_TRUE(Is(end.error(), ErrEOF));
  EXPECT_EQ(c->Wait(kTimeout).value_or(-1), 7);
  EXPECT_TRUE(c->Exited());
  EXPECT_EQ(c->Output(), (std::vector<std::string>{"first", "second", "value=a b=c", "no line end"}));
}

TEST(ChildProcessTest, TimesOutThenKills) {
  auto c = startChild("wait");
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->WaitForLine("ready", kTimeout)) << c->OutputText();
  EXPECT_GT(c->Pid(), 0);
  auto line = c->ReadLine(50ms);
  ASSERT_FALSE(line);
  EXPECT_TRUE(Is(line.error(), ErrDeadlineExceeded));
  auto code = c->Wait(50ms);
  ASSERT_FALSE(code);
  EXPECT_TRUE(Is(code.error(), ErrDeadlineExceeded));
  c->Kill();
  ASSERT_TRUE(c->Wait(kTimeout));
  EXPECT_TRUE(Is(c->ReadLine(kTimeout).error(), ErrEOF));
}

TEST(ChildProcessTest, MissingProgramFails) {
  auto c = ChildProcess::Start(ChildProcess::ExecutablePath() + "-missing");
  ASSERT_FALSE(c);
  EXPECT_NE(c.error().Message().find("-missing"), std::string::npos) << c.error().Message();
}

}  // namespace
}  // namespace wy::testing
