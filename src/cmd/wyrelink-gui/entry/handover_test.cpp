#include "cmd/wyrelink-gui/entry/handover.h"

#include <gtest/gtest.h>

#include "base/testing/log_capture.h"

namespace wy::gui {
namespace {

TEST(HandOverTest, BoundedAndEndsWhenTheLockIsFree) {
  struct Case {
    std::string name;
    std::vector<std::string> pids;  // pid file content per attempt; "-" cannot be read
    int lockFreeAt;                 // attempt at which the lock is free; -1 never
    int listensAt;                  // attempt whose send succeeds; -1 never
    HandOver want;
    std::vector<std::string> sentTo;
  } cases[] = {
      {"listener there", {"4711"}, -1, 0, HandOver::kSent, {"wyrelink-main-event-4711"}},
      {"no pid file", {"-"}, -1, -1, HandOver::kNoPid, {}},
      {"pid file mid-write",
       {"", "47", "4711"},
       -1,
       2,
       HandOver::kSent,
       {"wyrelink-main-event-47", "wyrelink-main-event-4711"}},
      {"first instance quits",
       {"4711"},
       2,
       -1,
       HandOver::kLockFree,
       {"wyrelink-main-event-4711", "wyrelink-main-event-4711"}},
      {"nobody ever listens",
       {"4711"},
       -1,
       -1,
       HandOver::kGaveUp,
       std::vector<std::string>(5, "wyrelink-main-event-4711")},
  };
  for (const auto& c : cases) {
    testing::LogCapture log;
    int attempt = 0;
    std::vector<std::string> sent;
    HandOverSteps steps;
    steps.attempts = 5;
    steps.pause = [&] { attempt++; };
    steps.tryLock = [&] { return attempt == c.lockFreeAt; };
    steps.readPid = [&]() -> std::expected<std::string, Error> {
      const std::string& p = c.pids[std::min<size_t>(attempt, c.pids.size() - 1)];
      if (p == "-") return std::unexpected(Errorf("open: no such file"));
      return p;
    };
    steps.send = [&](std::string_view name) {
      sent.push_back(std::string(name));
      return attempt == c.listensAt ? Error{} : Errorf("create file failed: no such pipe");
    };
    EXPECT_EQ(handOver(steps), c.want) << c.name;
    EXPECT_EQ(sent, c.sentTo) << c.name;
    EXPECT_EQ(log.Count("fifoSendEvent invoke error: "), c.want == HandOver::kGaveUp ? 1 : 0) << c.name;
  }
}

}  // namespace
}  // namespace wy::gui
