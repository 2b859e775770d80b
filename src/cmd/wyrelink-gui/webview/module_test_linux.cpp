// The engine module's loader: where it looks, and what it refuses.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/os.h"
#include "cmd/wyrelink-gui/webview/engine_linux.h"
#include "paths/paths.h"

namespace wy::webview {
namespace {

TEST(EngineModuleTest, LooksBesideTheProgramThenInItsPrivateLibraryFolder) {
  const std::string lib = std::string("/") + WY_ENGINE_MODULE_DIR + "/wyrelink-gui-webkit.so";
  struct Case {
    std::string exe;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"/usr/bin/wyrelink-gui", {"/usr/bin/wyrelink-gui-webkit.so", "/usr" + lib}},
      {"/opt/w/build/src/cmd/wyrelink-gui/wyrelink-gui",
       {"/opt/w/build/src/cmd/wyrelink-gui/wyrelink-gui-webkit.so", "/opt/w/build/src/cmd" + lib}},
      {"/bin/wyrelink-gui", {"/bin/wyrelink-gui-webkit.so", lib}},
      {"/wyrelink-gui", {"/wyrelink-gui-webkit.so", lib}},
  };
  for (const auto& c : cases) EXPECT_EQ(ModulePaths(c.exe), c.want) << c.exe;
}

// The program's own module is loaded for real by web_engine_test (beside a
// copy of the program) and webview_display_test: not here, where the leak
// check at exit would count what the engine's libraries keep for good.
TEST(EngineModuleTest, RefusesWhatIsNotTheProgramsModule) {
  const std::string dir = paths::TempDir() + "/wy-module-test-" + std::to_string(Getpid());
  ASSERT_FALSE(MkdirAll(dir, 0700));
  const std::string text = dir + "/text.so", empty = dir + "/empty.so";
  ASSERT_FALSE(WriteFile(text, "not a shared object\n", 0644));
  ASSERT_FALSE(WriteFile(empty, "", 0644));

  struct Case {
    std::string name;
    std::string path;
    std::string want;  // in the error
  };
  const Case cases[] = {
      {"missing", dir + "/missing.so", dir + "/missing.so"},
      {"a text file", text, text},
      {"an empty file", empty, empty},
      {"no entry point", WY_FIXTURE_NO_ENTRY, "has no entry point wyrelink_gui_webview_engine"},
      {"another version", WY_FIXTURE_OTHER_ABI,
       "is version " + std::to_string(engine::kABI + 1) + "; this program needs version " +
           std::to_string(engine::kABI)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = LoadModule(c.path);
    ASSERT_FALSE(m.has_value());
    EXPECT_NE(m.error().Message().find(c.want), std::string::npos) << m.error().Message();
    EXPECT_NE(m.error().Message().find("web engine module"), std::string::npos) << m.error().Message();
  }
  // The program's module has the name the program looks for.
  EXPECT_TRUE(std::string(WY_ENGINE_MODULE).ends_with(std::string("/") + engine::kModuleName));
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace wy::webview
