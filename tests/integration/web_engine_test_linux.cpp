// The window process reports a missing or broken engine module the way it
// reports an engine that cannot start, and ends.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "base/fmt.h"
#include "base/os.h"
#include "base/testing/child_process.h"

namespace wy {
namespace {

using std::chrono::seconds;
using testing::ChildProcess;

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

}  // namespace
}  // namespace wy
