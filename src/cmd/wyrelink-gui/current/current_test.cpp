#include "cmd/wyrelink-gui/current/current.h"

#include <gtest/gtest.h>

namespace wy::gui::current {
namespace {

TEST(CurrentTest, PickSession) {
  auto console = []() -> std::expected<uint32_t, Error> { return 77; };
  auto noConsole = []() -> std::expected<uint32_t, Error> {
    return std::unexpected(
        Error::New("get current user session token: call native WTSGetActiveConsoleSessionId: x"));
  };
  struct Case {
    std::string name;
    std::vector<SessionInfo> sessions;
    bool console;
    std::expected<uint32_t, Error> want;
  } cases[] = {
      {"first active of two", {{0, "Services", 4}, {2, "RDP-Tcp#1", 0}, {1, "Console", 0}}, true, 2},
      {"none active: the console", {{0, "Services", 4}, {1, "Console", 1}}, true, 77},
      {"empty listing: the console", {}, true, 77},
      {"no console either", {{0, "Services", 4}}, false, std::unexpected(Error::New(""))},
  };
  for (const auto& c : cases) {
    auto got = c.console ? pickSession(c.sessions, console) : pickSession(c.sessions, noConsole);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name;
    if (got) {
      EXPECT_EQ(*got, *c.want) << c.name;
    } else {
      EXPECT_EQ(got.error().Message(),
                "get current user session token: call native WTSGetActiveConsoleSessionId: x");
    }
  }
}

}  // namespace
}  // namespace wy::gui::current
