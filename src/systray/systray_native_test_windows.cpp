// The Win32 layer for real (under Wine here): menus read back with the Win32
// menu functions, clicks posted to the tray window as WM_COMMAND.

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/event.h"
#include "base/executor.h"
#include "base/fmt.h"
#include "base/stdlog.h"
#include "base/testing/log_capture.h"
#include "systray/native.h"
#include "systray/systray.h"
#include "systray/systray_windows.h"
#include "systray/test_icon.h"

namespace wy::systray {
namespace {

struct Read {
  UINT id, type, state;
  std::wstring title;
  HMENU submenu;
  HBITMAP bitmap;
};

std::vector<Read> readMenu(HMENU menu) {
  std::vector<Read> out;
  int n = GetMenuItemCount(menu);
  for (int i = 0; i < n; i++) {
    wchar_t buf[256] = {};
    MENUITEMINFOW mii = {};
    mii.cbSize = sizeof mii;
    mii.fMask = MIIM_FTYPE | MIIM_ID | MIIM_STATE | MIIM_STRING | MIIM_SUBMENU | MIIM_BITMAP;
    mii.dwTypeData = buf;
    mii.cch = 255;
    EXPECT_TRUE(GetMenuItemInfoW(menu, i, TRUE, &mii)) << i;
    out.push_back({mii.wID, mii.fType, mii.fState, buf, mii.hSubMenu, mii.hbmpItem});
  }
  return out;
}

// Posts the command until the receiver, waiting on the item's queue, has it.
void clickUntilTaken(HWND window, MenuItem* item) {
  std::atomic<bool> got{false};
  std::jthread receiver([&] {
    auto [ctx, cancel] = WithTimeout(Background(), std::chrono::seconds(20));
    got = item->ClickedCh.Recv(ctx).has_value();
    cancel();
  });
  for (int i = 0; !got && i < 20000; i++) {
    PostMessageW(window, WM_COMMAND, item->ID(), 0);
    Sleep(1);
  }
  receiver.join();
  EXPECT_TRUE(got);
}

// A real tray whose window loop runs on a thread of its own, its log
// captured from the start; Stop ends it and returns what it logged.
class SystrayWin32Test : public ::testing::Test {
 protected:
  SystrayWin32Test() : owned_(NewNative()), native(*owned_), tray(std::move(owned_)) {}

  void SetUp() override {
    loop_ = std::jthread([this] { tray.Run([this] { ready_.Set(); }, [this] { ++exits; }); });
    auto [ctx, cancel] = WithTimeout(Background(), std::chrono::seconds(20));
    ASSERT_FALSE(ready_.Wait(ctx));
    window = FindWindowW(L"SystrayClass", nullptr);
    ASSERT_NE(window, nullptr);
  }
  void TearDown() override {
    if (loop_.joinable()) (void)Stop();
  }

  std::string Stop() {
    tray.Quit();
    loop_.join();
    std::string logged = log_->text();
    log_.reset();
    return logged;
  }

 private:
  std::unique_ptr<wy::testing::LogCapture> log_ = std::make_unique<wy::testing::LogCapture>();
  std::unique_ptr<Native> owned_;
  Event ready_;
  std::jthread loop_;

 protected:
  Native& native;
  Tray tray;
  HWND window = nullptr;
  std::atomic<int> exits{0};
};

TEST_F(SystrayWin32Test, RealMenuIconAndClicks) {
  MenuItem* connect = tray.AddMenuItem("连接网络", "");
  tray.AddSeparator();
  MenuItem* devices = tray.AddMenuItem("Devices", "");
  MenuItem* desk = devices->AddSubMenuItem("desk-1", "");
  MenuItem* exitNode = devices->AddSubMenuItemCheckbox("exit node", "", true);
  MenuItem* hidden = tray.AddMenuItem("hidden", "");
  MenuItem* quit = tray.AddMenuItem("Exit", "");
  hidden->Hide();
  connect->Disable();
  quit->SetIcon(TestIcon(0xff2060c0));
  tray.SetIcon(TestIcon(0xff00a000));
  tray.SetTooltip(std::string(200, 't'));

  HMENU root = reinterpret_cast<HMENU>(RootMenuOf(native));
  auto items = readMenu(root);
  ASSERT_EQ(items.size(), 4u);
  EXPECT_EQ(items[0].id, connect->ID());
  EXPECT_EQ(items[0].title, L"连接网络");
  EXPECT_TRUE(items[0].state & MFS_DISABLED);
  EXPECT_EQ(items[1].type, static_cast<UINT>(MFT_SEPARATOR));
  EXPECT_EQ(items[1].id, 2u);
  EXPECT_EQ(items[2].id, devices->ID());
  EXPECT_EQ(items[3].id, quit->ID());
  EXPECT_NE(items[3].bitmap, nullptr);

  ASSERT_NE(items[2].submenu, nullptr);
  auto sub = readMenu(items[2].submenu);
  ASSERT_EQ(sub.size(), 2u);
  EXPECT_EQ(sub[0].title, L"desk-1");
  EXPECT_FALSE(sub[0].state & MFS_CHECKED);
  EXPECT_EQ(sub[1].title, L"exit node");
  EXPECT_TRUE(sub[1].state & MFS_CHECKED);

  // Commands for what the menu does not offer now do nothing; SendMessage
  // returns once the tray window has handled one.
  Executor ex("clicks");
  std::atomic<int> offered{0};
  for (MenuItem* m : {connect, hidden}) {
    m->SetClickHandler(ex, [&] {
      ++offered;
      return true;
    });
    SendMessageW(window, WM_COMMAND, m->ID(), 0);
  }
  ex.Drain();
  EXPECT_EQ(offered, 0);
  connect->Enable();
  SendMessageW(window, WM_COMMAND, connect->ID(), 0);
  ex.Drain();
  EXPECT_EQ(offered, 1);
  connect->Disable();
  for (MenuItem* m : {connect, hidden}) m->SetClickHandler(ex, nullptr);
  ex.Close();

  hidden->SetTitle("shown");  // back between its neighbours
  items = readMenu(root);
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[3].title, L"shown");

  clickUntilTaken(window, exitNode);
  EXPECT_FALSE(desk->ClickedCh.TryRecv());
  clickUntilTaken(window, quit);

  tray.Quit();
  std::string logged = Stop();  // a second Quit
  EXPECT_EQ(exits, 1);
  EXPECT_THAT(logged, ::testing::Not(::testing::HasSubstr("ERROR systray")));
}

// Devices that leave take their entries out of the real menu and out of what
// the platform keeps, round after round; newcomers go to the end.
TEST_F(SystrayWin32Test, RemovedItemsLeaveTheMenuAndThePlatformsRecords) {
  MenuItem* devices = tray.AddMenuItem("Devices", "");
  std::vector<MenuItem*> shown;
  for (int i = 0; i < 10; i++) {
    shown.push_back(devices->AddSubMenuItem("device " + std::to_string(i), ""));
    shown.back()->SetIcon(TestIcon(0xff00a000));
  }
  const size_t records = MenuRecordsOf(native);
  uint32_t lastRemoved = 0;
  for (int round = 0; round < 20; round++) {
    lastRemoved = shown.front()->ID();
    shown.front()->Remove();
    shown.erase(shown.begin());
    shown.push_back(devices->AddSubMenuItem("round " + std::to_string(round), ""));
    shown.back()->SetIcon(TestIcon(0xff00a000));
  }
  EXPECT_EQ(tray.ItemCount(), 11u);
  EXPECT_EQ(MenuRecordsOf(native), records);

  auto items = readMenu(reinterpret_cast<HMENU>(RootMenuOf(native)));
  ASSERT_EQ(items.size(), 1u);
  ASSERT_NE(items[0].submenu, nullptr);
  auto sub = readMenu(items[0].submenu);
  ASSERT_EQ(sub.size(), 10u);
  for (size_t i = 0; i < sub.size(); i++) {
    EXPECT_EQ(sub[i].id, shown[i]->ID());
    EXPECT_EQ(sub[i].title, L"round " + std::to_wstring(10 + i));
  }

  SendMessageW(window, WM_COMMAND, lastRemoved, 0);  // a click still on its way
  std::string logged = Stop();
  EXPECT_THAT(logged,
              ::testing::HasSubstr("ERROR systray: No menu item with ID " + std::to_string(lastRemoved)));
}

// The menu changes while the user has it open: the changes come from other
// threads while the open menu is drawn and walked on the window's thread; the
// process stays up, the menu ends as the last changes left it, and nothing is
// refused on the way.
TEST_F(SystrayWin32Test, ChangesWhileTheMenuIsOpen) {
  std::vector<MenuItem*> items;
  MenuItem* devices = tray.AddMenuItem("Devices", "");
  for (int i = 0; i < 30; i++) items.push_back(tray.AddMenuItem(Sprintf("item %d", i), ""));
  for (int i = 0; i < 30; i++) items.push_back(devices->AddSubMenuItem(Sprintf("device %d", i), ""));

  // A right click on the icon: the window's thread tracks the menu until it
  // is closed.
  PostMessageW(window, WM_USER + 1, 0, WM_RBUTTONUP);
  HWND popup = nullptr;
  for (int i = 0; i < 1000 && !popup; i++) {
    HWND w = FindWindowW(L"#32768", nullptr);
    if (w && IsWindowVisible(w)) popup = w;
    Sleep(10);
  }
  ASSERT_NE(popup, nullptr);

  std::atomic<bool> done{false};
  std::jthread changer([&] {
    for (int round = 0; round < 10; round++) {
      for (size_t i = 0; i < items.size(); i++) {
        MenuItem* m = items[i];
        m->SetTitle(std::string(1 + (round * 7 + i) % 60, static_cast<char>('a' + round % 26)));
        if ((round + i) % 3 == 0) {
          m->Hide();
          m->Show();
        }
        if ((round + i) % 2) {
          m->Disable();
        } else {
          m->Enable();
        }
      }
    }
    for (MenuItem* m : items) m->SetTitle("final");
    done = true;
  });
  // Meanwhile the user walks the open menu, which redraws it.
  while (!done) {
    PostMessageW(popup, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageW(popup, WM_KEYDOWN, VK_RIGHT, 0);
    PostMessageW(popup, WM_KEYDOWN, VK_LEFT, 0);
    Sleep(2);
  }
  changer.join();
  PostMessageW(window, WM_CANCELMODE, 0, 0);
  PostMessageW(popup, WM_KEYDOWN, VK_ESCAPE, 0);
  PostMessageW(popup, WM_KEYDOWN, VK_ESCAPE, 0);
  for (int i = 0; i < 1000 && IsWindowVisible(popup); i++) Sleep(10);

  HMENU root = reinterpret_cast<HMENU>(RootMenuOf(native));
  auto top = readMenu(root);
  ASSERT_EQ(top.size(), 31u);
  for (size_t i = 1; i < top.size(); i++) EXPECT_EQ(top[i].title, L"final") << i;
  ASSERT_NE(top[0].submenu, nullptr);
  auto sub = readMenu(top[0].submenu);
  ASSERT_EQ(sub.size(), 30u);
  for (const Read& r : sub) EXPECT_EQ(r.title, L"final");

  std::string logged = Stop();
  EXPECT_THAT(logged, ::testing::Not(::testing::HasSubstr("ERROR systray")));
}

}  // namespace
}  // namespace wy::systray
