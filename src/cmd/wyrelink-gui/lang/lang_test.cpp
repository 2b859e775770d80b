#include "cmd/wyrelink-gui/lang/lang.h"

#include <gtest/gtest.h>

namespace wy::gui::lang {
namespace {

TEST(LangTest, TextLooksUpOrReturnsTheKey) {
  struct Case {
    std::string key, want;
  } cases[] = {
      {"Logged User", "Logged User"},
      {"Exit", "退出"},
      {"exit", "exit"},  // keys are case-sensitive
      {"Select exit nodes", "——选择出口节点——"},
      {"Wyrelink service connecting", "正在连接服务...，或检查Windows Wyrelink服务是否在运行"},
      {"Run exit node confirm message",
       "您确定要将本机作为出口节点运行吗?\n\t\t\n作为出口节点意味着您的网络中其他设备可以通过这台计算机的 "
       "IP网络 "
       "地址传输所有流量。."},
      {"The window cannot be shown.", "无法显示主界面。"},
      {"Open it again from the tray icon. If this keeps happening, restart the computer.",
       "请从任务栏图标重新打开。如果问题仍然存在，请重新启动计算机。"},
      {"Confirm unattended mode",
       "\n您确定要启用无人值守模式吗？\n\n启用无人值守模式， 开机后无需登录进入系统 "
       "织岚网络即可工作。\n\n在无人值守"
       "模式下，织岚 会在您退出或注销系统 时继续运行，即使机器重新启动或其他用户登录也会继续运行。\n\t\t"},
  };
  for (const auto& c : cases) EXPECT_EQ(Text(c.key), c.want) << c.key;
}

TEST(LangTest, TextfFillsTheTranslatedFormat) {
  EXPECT_EQ(Textf("This device: %s (%s)", "desk-1", "100.64.0.7"), "当前设备: desk-1 - 100.64.0.7");
  EXPECT_EQ(Textf("Wyrelink tray tooltips %s", "1.2.3"), "织岚网络 1.2.3");
  EXPECT_EQ(Textf("Copy the IP address (%s) to the Clipboard", "fd7a::1"), "复制IP地址(fd7a::1)到剪切板");
  EXPECT_EQ(Textf("Connect"), "连接网络");
  EXPECT_EQ(Textf("Logged User"), "Logged User");
}

}  // namespace
}  // namespace wy::gui::lang
