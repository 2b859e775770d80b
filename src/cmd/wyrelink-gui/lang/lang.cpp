#include "cmd/wyrelink-gui/lang/lang.h"

#include <map>

namespace wy::gui::lang {

namespace {

using Table = std::map<std::string, std::string, std::less<>>;

constexpr std::string_view kLanguage = "zh_CN";

const Table& zhCN() {
  static const Table table = {
      {"Open GUI", "打开主界面"},
      {"Wyrelink", "织岚"},
      {"Wyrelink network", "织岚网络"},
      {"Log in...", "登录织岚网络"},
      {"Connecting...", "正在连接..."},
      {"Exit", "退出"},
      {"Connect", "连接网络"},
      {"Disconnect", "断开网络"},
      {"Network Devices", "设备列表"},
      {"This device", "本机"},
      {"Admin Console...", "网络管理中心"},
      {"My Devices", "我的设备"},
      {"Wyrelink: Connected", "织岚网络: 已连接"},
      {"Preferences", "选项设置"},
      {"Allow incoming connections", "允许连接进入"},
      {"Use Wyrelink DNS Setting", "使用织岚网络DNS设置"},
      {"Use Wyrelink subnets", "使用织岚子网络子网路由"},
      {"Start on login", "系统登录自动运行"},
      {"Copy the IP address (%s) to the Clipboard", "复制IP地址(%s)到剪切板"},
      {"Version %s", "版本 %s"},
      {"Wyrelink tray tooltips %s", "织岚网络 %s"},
      {"This device: %s (%s)", "当前设备: %s - %s"},
      {"Exit Node", "网络出口节点"},
      {"None", "无"},
      {"Run exit node", "允许本机作为网络出口"},
      {"Select exit nodes", "——选择出口节点——"},
      {"Error", "错误"},
      {"Wyrelink socket connecting", "正在连接服务..."},
      {"Wyrelink service connecting", "正在连接服务...，或检查Windows Wyrelink服务是否在运行"},
      {"Run exit node?", "允许本机作为网络出口节点？"},
      {"Log out", "退出登录"},
      {"Log in to a different account", "登录其他帐户"},
      {"Wyrelink mesh network", "织岚智能组网"},
      {"Run unattended", "无人值守模式"},
      {"Allow local network access", "允许访问本地局域网网络"},
      {"Run exit node confirm message",
       "您确定要将本机作为出口节点运行吗?\n\t\t\n作为出口节点意味着您的网络中其他设备可以通过这台计算机的 "
       "IP网络 地址传输所有流量。."},
      {"Run unattended?", "确认启用无人值守模式?"},
      {"Confirm unattended mode",
       "\n您确定要启用无人值守模式吗？\n\n启用无人值守模式， 开机后无需登录进入系统 织岚网络即可工作。\n\n"
       "在无人值守模式下，织岚 会在您退出或注销系统 "
       "时继续运行，即使机器重新启动或其他用户登录也会继续运行。\n\t\t"},
      {"The window cannot be shown: the Microsoft Edge WebView2 Runtime, which draws it, is missing or "
       "broken.",
       "无法显示主界面：用于显示界面的 Microsoft Edge WebView2 Runtime 组件缺失或已损坏。"},
      {"Install or repair the Microsoft Edge WebView2 Runtime (from Microsoft's website, or under Settings > "
       "Apps), then open the window again from the tray icon.",
       "请安装或修复 Microsoft Edge WebView2 Runtime（可从微软官网下载，或在“设置 > 应用”中修复），"
       "然后从任务栏图标重新打开主界面。"},
      {"The window cannot be shown.", "无法显示主界面。"},
      {"Open it again from the tray icon. If this keeps happening, restart the computer.",
       "请从任务栏图标重新打开。如果问题仍然存在，请重新启动计算机。"},
  };
  return table;
}

// Language code to table; only "zh_CN" is registered.
const std::map<std::string_view, const Table*>& languages() {
  static const std::map<std::string_view, const Table*> all = {{kLanguage, &zhCN()}};
  return all;
}

}  // namespace

std::string Text(std::string_view key) {
  const Table& table = *languages().at(kLanguage);
  auto it = table.find(key);
  return it == table.end() ? std::string(key) : it->second;
}

}  // namespace wy::gui::lang
