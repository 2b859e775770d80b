// Only the window process loads a web engine. The real tray program, running
// against the daemon stand-in, has none among its loaded modules; on Linux
// the window process reports a missing or broken engine module the way it
// reports an engine that cannot start, and ends.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/fmt.h"
#include "base/os.h"
#include "base/testing/child_process.h"
#include "tests/integration/modules.h"
#include "tests/integration/tray_fixture.h"

namespace wy {
namespace {

using std::chrono::seconds;
using testing::ChildProcess;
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
#ifndef _WIN32
  // Nor GTK: it is loaded when a box or the clipboard is first wanted.
  for (const auto& m : *modules) EXPECT_EQ(m.find("libgtk-3"), std::string::npos) << m;
#endif
  stopTray(*tray);
}

#ifndef _WIN32
// The window process of a copy of the program with the given file as its
// engine module (none when empty), without a display: its whole output.
std::pair<int, std::string> runWindowProcess(const std::string& dir, const std::string& module) {
  namespace fs = std::filesystem;
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::copy_file(WY_GUI_PATH, dir + "/wyrelink-gui");
  if (!module.empty()) fs::copy_file(module, dir + "/wyrelink-gui-webkit.so");
  testing::ProcessOptions o;
  o.args = {"/gui"};
  o.env = {"DISPLAY=", "WAYLAND_DISPLAY="};
  o.mergeStderr = true;
  auto p = ChildProcess::Start(dir + "/wyrelink-gui", o);
  EXPECT_TRUE(p.has_value());
  if (!p) return {-1, ""};
  auto code = (*p)->Wait(seconds(60));
  std::string out;
  while (auto line = (*p)->ReadLine(seconds(10))) out += *line + "\n";
  EXPECT_TRUE(code.has_value()) << out;
  return {code.value_or(-1), out};
}

// Whether a line of out holds lead and, after it, want.
bool hasLine(const std::string& out, const std::string& lead, const std::string& want) {
  size_t start = 0;
  while (start < out.size()) {
    size_t end = out.find('\n', start);
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(start, end - start);
    const size_t at = line.find(lead);
    if (at != std::string::npos && line.find(want, at + lead.size()) != std::string::npos) return true;
    start = end + 1;
  }
  return false;
}

TEST(WebEngineTest, TheWindowProcessReportsAMissingOrBrokenEngineModule) {
  const std::string root =
      Sprintf("%s/wy-engine-module-%d", std::filesystem::temp_directory_path().string(), Getpid());
  const std::string text = root + "-text.so";
  ASSERT_FALSE(WriteFile(text, "not a shared object\n", 0644));
  struct Case {
    std::string name;
    std::string module;  // copied beside the program; none when empty
    std::string want;    // in the report
  };
  const Case cases[] = {
      {"missing", "", "web engine module wyrelink-gui-webkit.so is missing"},
      {"not a shared object", text, "web engine module cannot be loaded"},
      {"no entry point", WY_FIXTURE_NO_ENTRY, "has no entry point wyrelink_gui_webview_engine"},
      {"another version", WY_FIXTURE_OTHER_ABI, "this program needs version"},
      // The real module is found beside the program and reaches the engine,
      // which has no display here.
      {"the program's module", WY_ENGINE_MODULE, "gtk: cannot open display"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto [code, out] = runWindowProcess(Sprintf("%s/%d", root, n++), c.module);
    // The log line with the reason and the error box in the program's words
    // (written out without a display), as for any web engine that cannot
    // start; a failure, not a crash.
    EXPECT_TRUE(hasLine(out, "gui: ", c.want)) << out;
    EXPECT_TRUE(hasLine(out, "发生错误: ", "无法显示主界面")) << out;
    EXPECT_EQ(code, 1) << out;
  }
  std::filesystem::remove_all(root);
  std::filesystem::remove(text);
}
#endif

}  // namespace
}  // namespace wy
