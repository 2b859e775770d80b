// Under Wine the version value is missing, so a notification is a balloon on
// a temporary icon (Wine's system tray shows it).

#include <gtest/gtest.h>

#include "beeep/beeep.h"

namespace wy::beeep {
namespace {

TEST(BeeepWin32Test, BalloonIsShown) { EXPECT_FALSE(Notify("织岚", "已连接", "")); }

}  // namespace
}  // namespace wy::beeep
