#include "ipn/state.h"

#include <gtest/gtest.h>

#include "base/fmt.h"

namespace wy::ipn {
namespace {

TEST(StateTest, NamesAndNumbers) {
  const char* names[] = {"NoState", "InUseOtherUser", "NeedsLogin", "NeedsMachineAuth",
                         "Stopped", "Starting",       "Running"};
  for (int i = 0; i < 7; ++i) {
    const auto s = static_cast<State>(i);
    EXPECT_EQ(String(s), names[i]);
    EXPECT_EQ(StateFromName(names[i]), s);
    EXPECT_EQ(Sprintf("%v %d", s, s), std::string(names[i]) + " " + std::to_string(i));
  }
  EXPECT_EQ(StateFromName("running"), std::nullopt);
  EXPECT_EQ(Sprintf("%T", State::Running), "ipn.State");
}

}  // namespace
}  // namespace wy::ipn
