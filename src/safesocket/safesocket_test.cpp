#include "safesocket/safesocket.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

namespace wy::safesocket {
namespace {

using namespace std::chrono_literals;
using detail::Clock;

// A clock that moves only when the code under test sleeps.
struct fakeEnv {
  Clock::time_point start = Clock::time_point{} + 1h;
  Clock::duration age{};
  std::vector<std::string> processes;
  int dials = 0;
  std::vector<std::chrono::milliseconds> sleeps;

  detail::connectEnv env(std::function<std::expected<std::unique_ptr<net::Conn>, Error>(uint16_t)> dial) {
    return {
        .processStart = start,
        .now = [this] { return start + age; },
        .listProcesses = [this] { return processes; },
        .sleep =
            [this](std::chrono::milliseconds d) {
              sleeps.push_back(d);
              age += d;
            },
        .dial = std::move(dial),
    };
  }
};

uint16_t closedPort() {
  auto l = net::ListenTCP("127.0.0.1", 0);
  return l ? (*l)->Port() : 1;
}

TEST(SafesocketTest, StillStartingRule) {
  struct Case {
    Clock::duration age{};
    std::vector<std::string> processes;
    bool want;
  } cases[] = {
      {0s, {}, true},
      {1999ms, {}, true},
      {3s, {}, false},
      {3s, {"explorer.exe", "WyreLink.exe"}, true},
      {3s, {"mywyrelink.exe"}, false},
      {5s, {"wyrelink"}, true},
      {5001ms, {"wyrelink.exe"}, false},
  };
  for (const auto& c : cases) {
    fakeEnv f;
    f.age = c.age;
    f.processes = c.processes;
    EXPECT_EQ(detail::daemonStillStarting(f.env(nullptr)), c.want)
        << std::chrono::duration_cast<std::chrono::milliseconds>(c.age).count() << "ms";
  }
}

TEST(SafesocketTest, OldProcessWithoutDaemonFailsAtOnce) {
  fakeEnv f;
  f.age = 3s;
  uint16_t port = closedPort();
  auto c = detail::connect({.path = "", .port = port, .fallback = false}, f.env([&](uint16_t p) {
    f.dials++;
    return net::DialTCP("127.0.0.1", p);
  }));
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(f.dials, 1);
  EXPECT_TRUE(f.sleeps.empty());
  EXPECT_NE(As<net::OpError>(c.error()), nullptr);
}

TEST(SafesocketTest, YoungProcessRetriesEvery250msUntilThePortOpens) {
  fakeEnv f;
  auto listener = net::ListenTCP("127.0.0.1", 0);
  ASSERT_TRUE(listener.has_value());
  uint16_t port = (*listener)->Port();
  // The first three attempts find the port still closed.
  auto c = detail::connect(
      {.path = "", .port = port, .fallback = false},
      f.env([&](uint16_t p) -> std::expected<std::unique_ptr<net::Conn>, Error> {
        if (++f.dials < 4) {
          return std::unexpected(Error(std::make_shared<net::OpError>(
              "dial", "127.0.0.1:" + std::to_string(p), Error::New("connect: connection refused"))));
        }
        return net::DialTCP("127.0.0.1", p);
      }));
  ASSERT_TRUE(c.has_value()) << (c ? "" : c.error().Message());
  EXPECT_EQ(f.dials, 4);
  EXPECT_EQ(f.sleeps, std::vector<std::chrono::milliseconds>(3, 250ms));
}

TEST(SafesocketTest, GivesUpWhenStartingTimeRunsOut) {
  fakeEnv f;
  f.age = 4s;
  f.processes = {"wyrelink-gui.exe"};  // our own name counts too
  auto c = detail::connect({.path = "", .port = closedPort(), .fallback = false}, f.env([&](uint16_t p) {
    f.dials++;
    return net::DialTCP("127.0.0.1", p);
  }));
  ASSERT_FALSE(c.has_value());
  EXPECT_EQ(f.dials, 6) << "4.00, 4.25, 4.50, 4.75, 5.00 and a last one at 5.25 s";
}

TEST(SafesocketTest, ProcessListAndToken) {
  auto names = processNames();
  ASSERT_TRUE(names.has_value()) << names.error().Message();
  EXPECT_TRUE(std::any_of(names->begin(), names->end(), [](const std::string& n) {
    return n.find("safesocket_test") != std::string::npos;
  })) << "this test itself is listed";
  EXPECT_FALSE(LocalTCPPortAndToken().has_value());
}

}  // namespace
}  // namespace wy::safesocket
