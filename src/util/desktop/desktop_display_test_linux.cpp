// GTK's clipboard and dialog for real, on a virtual display (xvfb-run):
// another program reads the clipboard, and the dialog is answered with the
// keyboard as a person would.

#include <glib.h>
#include <gtest/gtest.h>

#include <thread>

#include "util/desktop/desktop.h"

namespace wy::util::desktop {
namespace {

std::string run(const std::string& cmd) {
  gchar* out = nullptr;
  gint status = 0;
  if (!g_spawn_command_line_sync(cmd.c_str(), &out, nullptr, &status, nullptr)) return "<failed>";
  std::string s = out ? out : "";
  g_free(out);
  return s;
}

TEST(DesktopGtkTest, ClipboardIsReadByAnotherProgram) {
  ASSERT_TRUE(getenv("DISPLAY")) << "run under xvfb-run";
  ASSERT_FALSE(SetClipboardText("当前设备 100.64.0.7"));
  EXPECT_EQ(run("xclip -o -selection clipboard"), "当前设备 100.64.0.7");
}

TEST(DesktopGtkTest, QuestionDefaultsToNo) {
  ASSERT_TRUE(getenv("DISPLAY")) << "run under xvfb-run";
  std::jthread presser([](std::stop_token stop) {
    while (!stop.stop_requested()) {
      std::string id = run("xdotool search --name ^WyQuestion$");
      if (!id.empty() && id != "<failed>") {
        id = id.substr(0, id.find('\n'));
        run("xdotool windowfocus --sync " + id);
        run("xdotool key Return");
      }
      g_usleep(100000);
    }
  });
  EXPECT_FALSE(AskYesNo("WyQuestion", "Run it?"));
}

}  // namespace
}  // namespace wy::util::desktop
