#include <gtest/gtest.h>

#include <thread>

#include "base/fmt.h"
#include "base/os.h"
#include "cmd/wyrelink-gui/app/window_link.h"
#include "cmd/wyrelink-gui/entry/handover.h"
#include "fifo/fifo.h"

namespace wy::gui {
namespace {

// Another user may make the pipe of the tray's name first: the pipe's maker is
// then not the process of the pid file, and the request is not sent to it.
TEST(HandOverWindowsTest, PipeMadeByAnotherProcessIsToldNothing) {
  static int n = 0;
  const std::string name = Sprintf("wyrelink-test-squat-%d-%d", Getpid(), n++);
  std::vector<std::string> got;
  fifo::ReadOptions opts;
  opts.failurePause = std::chrono::milliseconds(10);
  std::jthread reader([&] {
    fifo::fifoGetEventLoop(
        name,
        [&](const std::string& json) {
          got.push_back(json);
          return true;
        },
        types::logger::Discard(), opts);
  });
  Error err;
  for (int i = 0; i < 200; i++) {  // until the listener has made its pipe
    err = SendOpenRequest(name, Getpid() + 1);
    if (err.Message().find("made by process") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(err.Message(),
            Sprintf("control channel %s: made by process %d, not %d", name, Getpid(), Getpid() + 1));

  // The real tray's request still gets through afterwards, and is the only one.
  for (int i = 0; i < 200; i++) {
    err = SendOpenRequest(name, Getpid());
    if (!err) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_FALSE(err) << err.Message();
  reader.join();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(GUIControlEvent::FromJSON(got[0])->Invoked, true);
}

}  // namespace
}  // namespace wy::gui
