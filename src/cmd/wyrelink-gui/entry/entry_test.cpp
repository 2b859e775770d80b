#include "cmd/wyrelink-gui/entry/entry.h"

#include <gtest/gtest.h>

#include "base/os.h"

namespace wy::gui {
namespace {

TEST(EntryTest, InstallerRowsHaveFunctionsOnlyOnWindows) {
  const auto& table = commandTable();
  const bool windows = OSName() == "windows";
  for (const char* name : {"/install", "/uninstall"}) {
    auto row = table.find(name);
    ASSERT_NE(row, table.end()) << name;
    EXPECT_EQ(static_cast<bool>(row->second), windows) << name;
  }
  ASSERT_TRUE(table.contains("/gui"));
  EXPECT_TRUE(table.at("/gui"));
  EXPECT_FALSE(table.contains("/INSTALL")) << "names match exactly";
}

}  // namespace
}  // namespace wy::gui
