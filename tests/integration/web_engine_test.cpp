// Only the window process loads a web engine. The real tray program, running
// against the daemon stand-in, has none among its loaded modules (the window
// process's own engine module is tested in web_engine_test_linux.cpp).

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/integration/modules.h"
#include "tests/integration/tray_fixture.h"

namespace wy {
namespace {

using testing::Daemon;
using testing::Home;
using testing::startTray;
using testing::stopTray;

TEST(WebEngineTest, EngineLibrariesAreKnownByName) {
  const std::vector<std::string> engines = {
      "/usr/lib/x86_64-linux-gnu/libwebkit2gtk-4.1.so.0.13.6",
      "/usr/lib/x86_64-linux-gnu/libjavascriptcoregtk-4.1.so.0",
      "/usr/lib/x86_64-linux-gnu/libgstreamer-1.0.so.0",
      "/usr/lib/x86_64-linux-gnu/libgstbase-1.0.so.0",  // not by itself: only with the core above
      "C:\\Program Files\\Wyrelink\\WebView2Loader.dll",
      "C:\\windows\\system32\\MSHTML.dll",
      "C:\\windows\\system32\\ieframe.dll",
  };
  const std::vector<std::string> others = {
      "/usr/lib/x86_64-linux-gnu/libgtk-3.so.0", "/usr/lib/x86_64-linux-gnu/libgio-2.0.so.0",
      "/usr/bin/wyrelink-gui", "C:\\windows\\system32\\user32.dll", "C:\\windows\\system32\\ole32.dll"};
  std::vector<std::string> all = others;
  all.insert(all.end(), engines.begin(), engines.end());
  const std::vector<std::string> want = {engines[0], engines[1], engines[2],
                                         engines[4], engines[5], engines[6]};
  EXPECT_EQ(testing::WebEngineModules(all), want);
}

TEST(WebEngineTest, TheTrayProcessLoadsNoWebEngine) {
  Daemon d;
  Home h;
  auto tray = startTray(h, d.Port(), {"-startup"});
  ASSERT_TRUE(tray);
  // Started, connected and sent its preferences: every library it links is
  // loaded by now.
  ASSERT_TRUE(d.WaitFor("command: Start WantRunning=true")) << tray->OutputText();
  auto modules = testing::LoadedModules(tray->Pid());
  ASSERT_TRUE(modules.has_value()) << modules.error().Message();
  // The list is the real one: the program itself is in it.
  const std::string self = std::filesystem::path(WY_GUI_PATH).filename().string();
  bool sawSelf = false;
  for (const auto& m : *modules) sawSelf |= std::filesystem::path(m).filename().string() == self;
  EXPECT_TRUE(sawSelf) << "no " << self << " among " << modules->size() << " modules";
  EXPECT_EQ(testing::WebEngineModules(*modules), std::vector<std::string>{});
  // Nor its toolkit: that is loaded when a box or the clipboard is first wanted.
  EXPECT_EQ(testing::LateToolkitModules(*modules), std::vector<std::string>{});
  stopTray(*tray);
}

}  // namespace
}  // namespace wy
