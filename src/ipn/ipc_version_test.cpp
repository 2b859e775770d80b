#include "ipn/ipc_version.h"

#include <gtest/gtest.h>

#include "version/version.h"

namespace wy::ipn {
namespace {

TEST(IPCVersionTest, FakeVersionWinsWhenSet) {
  EXPECT_EQ(ipcVersionFor("", "0.1.0-5-gabc"), "0.1.0-5-gabc");
  EXPECT_EQ(ipcVersionFor("fake-1", "0.1.0-5-gabc"), "fake-1");
  EXPECT_FALSE(IPCVersion().empty());
  EXPECT_EQ(&IPCVersion(), &IPCVersion());
}

}  // namespace
}  // namespace wy::ipn
