#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>

#include "base/fmt.h"
#include "fifo/fifo.h"

namespace wy::fifo {
namespace {

// A pipe of that name made by someone else is opened as its client, which
// cannot wait for writers: the failure comes back at once instead of being
// retried in a tight loop.
TEST(FifoWindowsTest, PipeOfAnotherOwnerIsAFailureNotASpin) {
  static std::atomic<int> n{0};
  std::string name = Sprintf("wyrelink-test-squat-%d-%d", GetCurrentProcessId(), n++);
  auto squatter = New(name, O_CREAT_ | O_EXCL_ | O_NONBLOCK_, 0666);
  ASSERT_TRUE(squatter.has_value()) << squatter.error().Message();
  auto got = fifoGetEvent(name);
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(got.error().Message().starts_with("connectNamedPipe failed: ")) << got.error().Message();
}

}  // namespace
}  // namespace wy::fifo
