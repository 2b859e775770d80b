#include "cmd/wyrelink-gui/entry/handover.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/fmt.h"
#include "base/os.h"
#include "base/testing/log_capture.h"
#include "base/testing/runtime_dir.h"
#include "cmd/wyrelink-gui/app/window_link.h"
#include "fifo/fifo.h"

namespace wy::gui {
namespace {

[[maybe_unused]] const auto* const runtimeDir =
    ::testing::AddGlobalTestEnvironment(new testing::PrivateRuntimeDir);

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
      {"no process id", {"4294967296", "-12", "4711"}, -1, 2, HandOver::kSent, {"wyrelink-main-event-4711"}},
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
    steps.send = [&](std::string_view name, uint32_t pid) {
      EXPECT_EQ(name, "wyrelink-main-event-" + std::to_string(pid)) << c.name;
      sent.push_back(std::string(name));
      return attempt == c.listensAt ? Error{} : Errorf("create file failed: no such pipe");
    };
    EXPECT_EQ(handOver(steps), c.want) << c.name;
    EXPECT_EQ(sent, c.sentTo) << c.name;
    EXPECT_EQ(log.Count("fifoSendEvent invoke error: "), c.want == HandOver::kGaveUp ? 1 : 0) << c.name;
  }
}

// The real send step against a listener of this process, which plays the
// running tray.
TEST(HandOverTest, SendOpenRequestReachesTheListener) {
  static int n = 0;
  const std::string name = Sprintf("wyrelink-test-handover-%d-%d", Getpid(), n++);
  EXPECT_TRUE(SendOpenRequest(name, Getpid())) << "nobody listens yet: no wait";

  std::expected<std::string, Error> got;
  std::jthread reader([&] { got = fifo::fifoGetEvent(name); });
  Error err;
  for (int i = 0; i < 200; i++) {  // until the listener has made its channel
    err = SendOpenRequest(name, Getpid());
    if (!err) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(err) << err.Message();
  reader.join();
  ASSERT_TRUE(got) << got.error().Message();
  auto ev = GUIControlEvent::FromJSON(*got);
  ASSERT_TRUE(ev);
  EXPECT_EQ(ev->Invoked, true);
  EXPECT_FALSE(ev->Focus.has_value());
}

}  // namespace
}  // namespace wy::gui
