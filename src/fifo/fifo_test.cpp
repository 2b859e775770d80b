#include "fifo/fifo.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/clock.h"
#include "base/event.h"
#include "base/fmt.h"
#include "base/testing/runtime_dir.h"

namespace wy::fifo {
namespace {

[[maybe_unused]] const auto* const runtimeDir =
    ::testing::AddGlobalTestEnvironment(new testing::PrivateRuntimeDir);

std::string uniqueName() {
  static std::atomic<int> n{0};
  return Sprintf("wyrelink-test-event-%d-%d",
                 std::chrono::steady_clock::now().time_since_epoch().count() % 1000000, n++);
}

TEST(FifoTest, MessagesInOrderOneConnectionEach) {
  std::string name = uniqueName();
  std::vector<std::string> got;
  Event first;
  std::jthread reader([&] {
    fifoGetEventLoop(
        name,
        [&](const std::string& json) {
          got.push_back(json);
          first.Set();
          return got.size() == 2;
        },
        types::logger::Discard());
  });
  // The writer waits for the channel to appear, and again after the first
  // message, when the reader has closed that channel and makes a new one.
  ASSERT_FALSE(fifoSendEvent(name, R"({"Focus":true,"Invoked":null})"));
  first.Wait();
  ASSERT_FALSE(fifoSendEvent(name, R"({"Focus":null,"Invoked":true})"));
  reader.join();
  EXPECT_THAT(got,
              ::testing::ElementsAre(R"({"Focus":true,"Invoked":null})", R"({"Focus":null,"Invoked":true})"));
}

TEST(FifoTest, EmptyConnectionIsAnError) {
  std::string name = uniqueName();
  std::expected<std::string, Error> got;
  std::jthread reader([&] { got = fifoGetEvent(name); });
  std::unique_ptr<FIFO> w;
  auto f = New(name, O_CREAT_ | O_WRONLY_, 0666);
  ASSERT_TRUE(f.has_value()) << f.error().Message();
  (*f)->Close();
  EXPECT_EQ((*f)->Close().Message(), "already closed");
  reader.join();
  ASSERT_FALSE(got.has_value());
  EXPECT_TRUE(Is(got.error(), ErrEOF)) << got.error().Message();
}

// A writer of the same user that connects and says nothing is cut off after
// the read time-out; the next writer gets through.
TEST(FifoTest, SilentWriterDoesNotBlockTheNext) {
  std::string name = uniqueName();
  ManualClock clock;
  ReadOptions opts;
  opts.clock = &clock;
  std::vector<std::string> got;
  std::jthread reader([&] {
    fifoGetEventLoop(
        name,
        [&](const std::string& json) {
          got.push_back(json);
          return true;
        },
        types::logger::Discard(), opts);
  });
  auto silent = New(name, O_CREAT_ | O_WRONLY_, 0666);
  ASSERT_TRUE(silent.has_value()) << silent.error().Message();
  clock.WaitForTimers(1);  // the reader has the silent writer and waits for its line
  clock.Advance(opts.readTimeout);
  clock.WaitForTimers(1);  // the pause after the failure
  clock.Advance(opts.failurePause);
  ASSERT_FALSE(fifoSendEvent(name, R"({"Focus":null,"Invoked":true})"));
  reader.join();
  EXPECT_THAT(got, ::testing::ElementsAre(R"({"Focus":null,"Invoked":true})"));
}

TEST(FifoTest, OverlongMessageIsRefused) {
  std::string name = uniqueName();
  std::expected<std::string, Error> got;
  std::jthread reader([&] { got = fifoGetEvent(name); });
  // Valid JSON, but far more than a control message.
  (void)fifoSendEvent(name, "\"" + std::string(ReadOptions{}.maxMessage + 100, 'x') + "\"");
  reader.join();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().Message(), "message longer than 4096 bytes");
}

// What a listener makes of one writer's bytes.
TEST(FifoTest, DecodesTheFirstLineAsOneJSONValue) {
  using namespace std::string_literals;
  struct Case {
    std::string sent;
    std::string want;  // empty: refused
  };
  const Case cases[] = {
      {"{\"Invoked\":true}\n", "{\"Invoked\":true}"},
      {"{\"Focus\":true}\nmore", "{\"Focus\":true}"},
      {"{\"Focus\":true}", "{\"Focus\":true}"},  // the writer ended without a line end
      {"{\"Focus\":", ""},
      {" \t\r\n", ""},
      {"{\"Invoked\":true}\0junk\n"s, ""},  // a zero byte ends the JSON reader's text early
      {std::string(4097, ' ') + "\n", ""},
  };
  for (const Case& c : cases) {
    auto got = decodeEvent(c.sent, 4096, Error{});
    if (c.want.empty()) {
      EXPECT_FALSE(got.has_value()) << c.sent.substr(0, 40);
    } else {
      ASSERT_TRUE(got.has_value()) << c.sent << ": " << got.error().Message();
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(FifoTest, FlagErrors) {
  auto f = New(uniqueName(), O_RDWR_, 0666);
  ASSERT_FALSE(f.has_value());
  EXPECT_EQ(f.error().Message(), "O_RDWR flag cannot be used for FIFO");
  f = New(uniqueName(), O_EXCL_, 0666);
  ASSERT_FALSE(f.has_value());
  EXPECT_EQ(f.error().Message(), "unknown open mode");
  f = New(uniqueName(), O_WRONLY_ | O_NONBLOCK_, 0666);
  ASSERT_FALSE(f.has_value()) << "nobody listens";
  EXPECT_TRUE(f.error().Message().starts_with("create file failed: ")) << f.error().Message();
}

}  // namespace
}  // namespace wy::fifo
