// The StatusNotifierItem layer for real, on a private session bus: a Python
// host (tests/systray/sni_host.py) plays the watcher and the panel.

#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/context.h"
#include "base/event.h"
#include "base/executor.h"
#include "base/stdlog.h"
#include "systray/native.h"
#include "systray/systray.h"
#include "systray/test_icon.h"

namespace wy::systray {
namespace {

using nlohmann::json;

class Host {
 public:
  Host() {
    GError* err = nullptr;
    proc_ = g_subprocess_new(
        static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE), &err,
        "/usr/bin/python3", WY_SNI_HOST, nullptr);
    if (!proc_) ADD_FAILURE() << err->message;
    in_ = g_data_input_stream_new(g_subprocess_get_stdout_pipe(proc_));
  }
  ~Host() {
    g_output_stream_close(g_subprocess_get_stdin_pipe(proc_), nullptr, nullptr);
    g_subprocess_wait(proc_, nullptr, nullptr);
    g_object_unref(in_);
    g_object_unref(proc_);
  }
  json Read() {
    gsize n = 0;
    char* line = g_data_input_stream_read_line_utf8(in_, &n, nullptr, nullptr);
    if (!line) return json{{"error", "host ended"}};
    json j = json::parse(line, nullptr, false);
    g_free(line);
    return j;
  }
  json Ask(const std::string& cmd) {
    std::string line = cmd + "\n";
    g_output_stream_write_all(g_subprocess_get_stdin_pipe(proc_), line.data(), line.size(), nullptr, nullptr,
                              nullptr);
    return Read();
  }

 private:
  GSubprocess* proc_ = nullptr;
  GDataInputStream* in_ = nullptr;
};

// Repeats the host's command until the receiver waiting on ch has a value.
void askUntilTaken(Host& host, const std::string& cmd, Chan<Click>& ch) {
  std::atomic<bool> got{false};
  std::jthread receiver([&] {
    auto [ctx, cancel] = WithTimeout(Background(), std::chrono::seconds(20));
    got = ch.Recv(ctx).has_value();
    cancel();
  });
  for (int i = 0; !got && i < 2000; i++) ASSERT_EQ(host.Ask(cmd), json({{"ok", true}}));
  receiver.join();
  EXPECT_TRUE(got) << cmd;
}

std::vector<std::string> labels(const json& node) {
  std::vector<std::string> out;
  for (const auto& c : node["children"])
    out.push_back(c.value("type", "") == "separator" ? "-" : c.value("label", ""));
  return out;
}

TEST(SystrayDBusTest, ItemMenuClicksAndUpdates) {
  ASSERT_TRUE(getenv("DBUS_SESSION_BUS_ADDRESS")) << "run under dbus-run-session";
  Host host;
  Event ready;
  std::atomic<int> exits{0};
  Tray tray(NewNative());
  std::jthread loop([&] { tray.Run([&] { ready.Set(); }, [&] { ++exits; }); });
  auto [ctx, cancel] = WithTimeout(Background(), std::chrono::seconds(20));
  ASSERT_FALSE(ready.Wait(ctx));
  json reg = host.Read();
  ASSERT_TRUE(reg.contains("registered")) << reg;

  MenuItem* connect = tray.AddMenuItem("连接网络", "");
  tray.AddSeparator();
  MenuItem* devices = tray.AddMenuItem("Devices", "");
  MenuItem* desk = devices->AddSubMenuItem("desk_1", "");
  MenuItem* exitNode = devices->AddSubMenuItemCheckbox("exit node", "", true);
  MenuItem* hidden = tray.AddMenuItem("hidden", "");
  MenuItem* quit = tray.AddMenuItem("Exit", "");
  hidden->Hide();
  connect->Disable();
  tray.SetIcon(TestIcon(0xff2060c0));
  tray.SetTooltip("织岚网络 1.0");

  json root = host.Ask("layout");
  EXPECT_THAT(labels(root), ::testing::ElementsAre("连接网络", "-", "Devices", "Exit")) << root;
  EXPECT_EQ(root["children"][0]["id"], connect->ID());
  EXPECT_EQ(root["children"][0]["enabled"], false);
  EXPECT_EQ(root["children"][1]["id"], 2);
  EXPECT_EQ(root["children"][3]["id"], quit->ID());
  const json& sub = root["children"][2];
  EXPECT_EQ(sub["children-display"], "submenu");
  EXPECT_THAT(labels(sub), ::testing::ElementsAre("desk__1", "exit node"));
  EXPECT_FALSE(sub["children"][0].contains("toggle-state"));
  EXPECT_EQ(sub["children"][1]["toggle-state"], 1);

  // One property of one item, as some panels ask.
  const std::string connectId = std::to_string(connect->ID());
  EXPECT_EQ(host.Ask("property " + connectId + " label"), json({{"value", "连接网络"}}));
  EXPECT_EQ(host.Ask("property " + connectId + " enabled"), json({{"value", false}}));
  EXPECT_TRUE(host.Ask("property " + connectId + " no-such").contains("error"));

  json item = host.Ask("item");
  EXPECT_EQ(item["tooltip"], "织岚网络 1.0");
  EXPECT_EQ(item["pixmaps"], json::parse(R"([[16, 16, "ff2060c0"]])"));

  // Events for what the menu does not offer now do nothing. The host's call
  // returns once the tray has handled the event.
  Executor ex("clicks");
  std::atomic<int> offered{0};
  for (MenuItem* m : {connect, hidden}) {
    m->SetClickHandler(ex, [&] {
      ++offered;
      return true;
    });
    ASSERT_EQ(host.Ask("click " + std::to_string(m->ID())), json({{"ok", true}}));
  }
  ex.Drain();
  EXPECT_EQ(offered, 0);
  connect->Enable();
  ASSERT_EQ(host.Ask("click " + std::to_string(connect->ID())), json({{"ok", true}}));
  ex.Drain();
  EXPECT_EQ(offered, 1);
  connect->Disable();
  for (MenuItem* m : {connect, hidden}) m->SetClickHandler(ex, nullptr);
  ex.Close();

  askUntilTaken(host, "click " + std::to_string(exitNode->ID()), exitNode->ClickedCh);
  EXPECT_FALSE(desk->ClickedCh.TryRecv());
  askUntilTaken(host, "activate", tray.IconClickedCh());

  ASSERT_EQ(host.Ask("clear"), json({{"ok", true}}));
  connect->Enable();
  EXPECT_EQ(host.Ask("wait ItemsPropertiesUpdated"), json({{"signal", "ItemsPropertiesUpdated"}}));
  ASSERT_EQ(host.Ask("clear"), json({{"ok", true}}));
  hidden->Show();
  EXPECT_EQ(host.Ask("wait LayoutUpdated"), json({{"signal", "LayoutUpdated"}}));
  EXPECT_THAT(labels(host.Ask("layout")),
              ::testing::ElementsAre("连接网络", "-", "Devices", "hidden", "Exit"));

  // A removed item leaves the layout and the host can no longer ask for it;
  // a newcomer gets an identifier never seen before, at the end.
  ASSERT_EQ(host.Ask("clear"), json({{"ok", true}}));
  const uint32_t deskId = desk->ID();
  desk->Remove();
  EXPECT_EQ(host.Ask("wait LayoutUpdated"), json({{"signal", "LayoutUpdated"}}));
  MenuItem* laptop = devices->AddSubMenuItem("laptop", "");
  EXPECT_GT(laptop->ID(), hidden->ID());
  EXPECT_THAT(labels(host.Ask("layout " + std::to_string(devices->ID()))),
              ::testing::ElementsAre("exit node", "laptop"));
  EXPECT_TRUE(host.Ask("layout " + std::to_string(deskId)).contains("error"));
  EXPECT_EQ(tray.ItemCount(), 6u);

  EXPECT_EQ(host.Ask("restart-watcher"), reg);  // registers again with a new watcher

  tray.Quit();
  loop.join();
  EXPECT_EQ(exits, 1);
}

}  // namespace
}  // namespace wy::systray
