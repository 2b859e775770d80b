#include "paths/paths.h"

#include <gtest/gtest.h>

#include <optional>
#include <utility>
#include <vector>

#include "base/os.h"
#include "base/testing/env_scope.h"

namespace wy::paths {
namespace {

using testing::EnvScope;

struct Case {
  const char* name;
  std::optional<std::string> primary, home;  // Linux: XDG_CONFIG_HOME and HOME; Windows: AppData
  std::string want;                          // the folder, or the error text
  bool ok;
};

TEST(ConfigDir, IsTheProgramFolderInRoamingAppData) {
  const bool windows = OSName() == "windows";
  const std::string root = windows ? "C:\\Users\\u\\AppData\\Roaming" : "/home/u/.config";
  const Case cases[] = {
      {"set", root, std::nullopt, JoinPath(root, "WyrelinkGUI"), true},
      {"unset", std::nullopt, std::nullopt,
       windows ? "%AppData% is not set" : "neither $XDG_CONFIG_HOME nor $HOME are defined", false},
  };
  for (const auto& c : cases) {
    EnvScope env({{windows ? "AppData" : "XDG_CONFIG_HOME", c.primary}, {"HOME", c.home}});
    auto dir = ConfigDir();
    ASSERT_EQ(dir.has_value(), c.ok) << c.name;
    EXPECT_EQ(c.ok ? *dir : dir.error().Message(), c.want) << c.name;
    if (c.ok) {
      EXPECT_EQ(RoamingAppData().value_or("<error>"), *c.primary) << c.name;
    }
  }
}

TEST(RoamingAppData, LinuxFallsBackToHome) {
  if (OSName() != "linux") GTEST_SKIP() << "XDG folders are Linux only";
  const Case cases[] = {
      {"absolute XDG_CONFIG_HOME", "/x/conf", "/home/u", "/x/conf", true},
      {"relative XDG_CONFIG_HOME is ignored", "conf", "/home/u", "/home/u/.config", true},
      {"empty XDG_CONFIG_HOME", "", "/home/u", "/home/u/.config", true},
      {"no HOME either", "conf", "", "neither $XDG_CONFIG_HOME nor $HOME are defined", false},
  };
  for (const auto& c : cases) {
    EnvScope env({{"XDG_CONFIG_HOME", c.primary}, {"HOME", c.home}});
    auto dir = RoamingAppData();
    ASSERT_EQ(dir.has_value(), c.ok) << c.name;
    EXPECT_EQ(c.ok ? *dir : dir.error().Message(), c.want) << c.name;
  }
}

}  // namespace
}  // namespace wy::paths
