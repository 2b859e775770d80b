#include "cmd/wyrelink-gui/launcher/launcher.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/os.h"
#include "base/testing/temp_dir.h"
#include "paths/paths.h"

namespace wy::gui::launcher {
namespace {

// On Windows this uses the test prefix's registry; on Linux a temporary
// configuration folder. The entry is removed again at the end.
TEST(LauncherTest, CreateCheckAndRemove) {
  wy::testing::TempDir config;
  ASSERT_FALSE(Setenv("XDG_CONFIG_HOME", config.path()));
  auto exe = paths::Executable();
  ASSERT_TRUE(exe.has_value());
  EXPECT_EQ(*detail::launchCommand(), "\"" + *exe + "\" -startup");

  (void)CreateLaunchFile(false);
  EXPECT_FALSE(HasLaunched());
  ASSERT_FALSE(CreateLaunchFile(true));
  EXPECT_TRUE(HasLaunched());
  EXPECT_EQ(*detail::readEntry(), *detail::launchCommand());

  // Another path, or another spelling, counts as absent.
  ASSERT_FALSE(detail::writeEntry("\"" + *exe + "-copy\" -startup"));
  EXPECT_FALSE(HasLaunched());
  ASSERT_FALSE(detail::writeEntry(*exe + " -startup"));
  EXPECT_FALSE(HasLaunched());

  ASSERT_FALSE(CreateLaunchFile(false));
  EXPECT_FALSE(HasLaunched());
  Error again = CreateLaunchFile(false);
  EXPECT_TRUE(Is(again, ErrNotExist)) << "removing a missing entry: " << again.Message();
}

}  // namespace
}  // namespace wy::gui::launcher
