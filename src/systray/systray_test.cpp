#include "systray/systray.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "base/context.h"
#include "base/event.h"
#include "base/executor.h"
#include "base/fmt.h"
#include "base/stdlog.h"
#include "base/testing/log_capture.h"
#include "base/testing/temp_dir.h"
#include "paths/paths.h"
#include "systray/fake_native.h"
#include "systray/md5.h"

namespace wy::systray {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class SystrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto n = std::make_unique<FakeNative>();
    fake = n.get();
    tray = std::make_unique<Tray>(std::move(n));
    log = std::make_unique<wy::testing::LogCapture>();
    stdlog::SetFlags(0);
    tray->Register(nullptr, nullptr);
  }
  void TearDown() override {
    log.reset();
    stdlog::SetFlags(stdlog::LstdFlags);
  }

  // Titles (or "-" for separators) of the menu of item id (0: the root), in
  // order.
  std::vector<std::string> titles(uint32_t id) {
    std::vector<std::string> out;
    for (auto& e : fake->menu.Children(id)) out.push_back(e.separator ? "-" : e.look.title);
    return out;
  }
  std::vector<std::string> root() { return titles(0); }
  // Item id as the platform shows it, if it can be reached from the root.
  std::optional<MenuTree::Entry> find(uint32_t id) { return fake->menu.Find(id); }

  MenuItem* AddMenuItem(std::string_view title, std::string_view tooltip) {
    return tray->AddMenuItem(title, tooltip);
  }

  // Offers until the waiting receiver has taken one value; a receiver that is
  // not parked yet makes an offer drop, which is the behaviour under test.
  template <class Offer>
  void offerUntilTaken(Chan<Click>& ch, Offer offer) {
    std::atomic<bool> got{false};
    std::jthread receiver([&] {
      auto [ctx, cancel] = WithTimeout(Background(), std::chrono::seconds(20));
      got = ch.Recv(ctx).has_value();
      cancel();
    });
    while (!got) {
      offer();
      std::this_thread::yield();
    }
  }

  FakeNative* fake = nullptr;
  std::unique_ptr<Tray> tray;
  std::unique_ptr<wy::testing::LogCapture> log;
};

TEST_F(SystrayTest, ItemsAndSeparatorsShareIdentifiersInCreationOrder) {
  MenuItem* a = AddMenuItem("A", "tip");
  tray->AddSeparator();
  MenuItem* b = AddMenuItem("B", "");
  MenuItem* c = b->AddSubMenuItem("C \"x\"", "");
  EXPECT_EQ(a->ID(), 1u);
  EXPECT_EQ(b->ID(), 3u);
  EXPECT_EQ(c->ID(), 4u);
  EXPECT_THAT(root(), ElementsAre("A", "-", "B"));
  EXPECT_EQ(fake->menu.Children(0)[1].id, 2u);
  EXPECT_THAT(titles(3), ElementsAre("C \"x\""));
  EXPECT_EQ(a->String(), "MenuItem[1, \"A\"]");
  EXPECT_EQ(c->String(), "MenuItem[4, parent 3, \"C \\\"x\\\"\"]");
}

TEST_F(SystrayTest, HiddenItemsComeBackBetweenTheirNeighbours) {
  MenuItem* a = AddMenuItem("A", "");
  MenuItem* b = AddMenuItem("B", "");
  MenuItem* c = AddMenuItem("C", "");
  b->Hide();
  a->Hide();
  EXPECT_THAT(root(), ElementsAre("C"));
  b->SetTitle("B2");
  EXPECT_THAT(root(), ElementsAre("B2", "C"));
  a->Check();  // any update shows a hidden item again
  EXPECT_THAT(root(), ElementsAre("A", "B2", "C"));
  EXPECT_TRUE(fake->menu.Children(0)[0].look.checked);

  c->Hide();
  std::string before = log->text();
  c->Hide();  // already hidden: the platform's failure is logged, nothing changes
  EXPECT_THAT(root(), ElementsAre("A", "B2"));
  EXPECT_THAT(log->text().substr(before.size()),
              HasSubstr("ERROR systray: Unable to hideMenuItem: Menu item ID not found."));
  c->Show();
  EXPECT_THAT(root(), ElementsAre("A", "B2", "C"));
  c->Show();  // shown twice: updated in place, not inserted again
  EXPECT_THAT(root(), ElementsAre("A", "B2", "C"));
}

TEST_F(SystrayTest, ItemStateReachesTheMenu) {
  MenuItem* a = AddMenuItem("A", "");
  MenuItem* box = a->AddSubMenuItemCheckbox("box", "", true);
  a->Disable();
  EXPECT_TRUE(a->Disabled());
  EXPECT_TRUE(box->Checked());
  auto entry = find(a->ID());
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->look, (ItemLook{"A", false, false, 0}));
  EXPECT_EQ(find(box->ID())->look, (ItemLook{"box", true, true, 0}));
  box->Uncheck();
  a->Enable();
  EXPECT_FALSE(box->Checked());
  EXPECT_EQ(find(box->ID())->look, (ItemLook{"box", true, false, 0}));
  EXPECT_EQ(find(a->ID())->look, (ItemLook{"A", true, false, 0}));
}

TEST_F(SystrayTest, ChildOfHiddenParentAppearsAfterAnUpdateWhileTheParentIsShown) {
  MenuItem* before = AddMenuItem("before", "");
  MenuItem* parent = AddMenuItem("parent", "");
  parent->Hide();
  MenuItem* child = parent->AddSubMenuItem("child", "");
  EXPECT_THAT(log->text(),
              HasSubstr("ERROR systray: Unable to addOrUpdateMenuItem: Menu item ID not found."));
  EXPECT_EQ(fake->subMenusMade, 0);

  parent->Show();  // no sub-menu yet: the conversion failed
  EXPECT_THAT(root(), ElementsAre("before", "parent"));
  EXPECT_FALSE(find(parent->ID())->hasSubMenu);
  EXPECT_FALSE(find(child->ID()));

  child->SetTitle("child");
  EXPECT_EQ(fake->subMenusMade, 1);
  EXPECT_TRUE(find(parent->ID())->hasSubMenu);
  EXPECT_THAT(titles(parent->ID()), ElementsAre("child"));

  // Hiding keeps the sub-menu: showing the parent brings its children back.
  parent->Hide();
  parent->Show();
  EXPECT_TRUE(find(parent->ID())->hasSubMenu);
  EXPECT_EQ(fake->subMenusMade, 1);
  EXPECT_THAT(titles(parent->ID()), ElementsAre("child"));
  (void)before;
}

TEST_F(SystrayTest, ClicksGoOnlyToAWaitingReceiver) {
  MenuItem* a = AddMenuItem("A", "");
  MenuItem* b = a->AddSubMenuItem("B", "");

  fake->Click(b->ID());  // nobody waits: dropped, not queued
  EXPECT_FALSE(b->ClickedCh.TryRecv());

  offerUntilTaken(b->ClickedCh, [&] { fake->Click(b->ID()); });
  EXPECT_FALSE(a->ClickedCh.TryRecv());

  fake->Click(99);
  EXPECT_THAT(log->text(), HasSubstr("ERROR systray: No menu item with ID 99"));
}

// The menu's host is another program: a command for an item that the menu
// does not offer now (hidden, disabled, or under a hidden or disabled menu)
// does nothing, and is logged once per item however often it comes.
TEST_F(SystrayTest, ClicksOnlyForWhatTheMenuOffers) {
  MenuItem* plain = AddMenuItem("plain", "");
  MenuItem* parent = AddMenuItem("parent", "");
  MenuItem* child = parent->AddSubMenuItem("child", "");
  Executor ex("clicks");
  std::map<uint32_t, std::atomic<int>> taken;
  for (MenuItem* m : {plain, child}) {
    m->SetClickHandler(ex, [n = &taken[m->ID()]] {
      ++*n;
      return true;
    });
  }
  struct Case {
    const char* what;
    MenuItem* item;
    void (MenuItem::*block)();
    MenuItem* blocked;
    void (MenuItem::*unblock)();
  } cases[] = {
      {"disabled", plain, &MenuItem::Disable, plain, &MenuItem::Enable},
      {"hidden", plain, &MenuItem::Hide, plain, &MenuItem::Show},
      {"under a hidden menu", child, &MenuItem::Hide, parent, &MenuItem::Show},
      {"under a disabled menu", child, &MenuItem::Disable, parent, &MenuItem::Enable},
  };
  for (const Case& c : cases) {
    const int before = taken[c.item->ID()];
    (c.blocked->*c.block)();
    fake->Click(c.item->ID());
    fake->Click(c.item->ID());
    ex.Drain();
    EXPECT_EQ(taken[c.item->ID()], before) << c.what;
    (c.blocked->*c.unblock)();
    fake->Click(c.item->ID());
    ex.Drain();
    EXPECT_EQ(taken[c.item->ID()], before + 1) << c.what;
  }
  for (MenuItem* m : {plain, child}) {
    std::string text = log->text(),
                line = "systray: ignored a click on " + m->String() + ": hidden or disabled";
    size_t first = text.find(line);
    EXPECT_NE(first, std::string::npos) << text;
    EXPECT_EQ(text.find(line, first + 1), std::string::npos) << "logged more than once: " << text;
  }
  ex.Close();
}

TEST_F(SystrayTest, LeftClickOpensTheMenuOnlyWhenNobodyTakesIt) {
  EXPECT_FALSE(fake->ClickIcon(true));
  EXPECT_EQ(fake->menusShown, 1);
  EXPECT_FALSE(tray->IconClickedCh().TryRecv());

  std::atomic<int> taken{0};
  offerUntilTaken(tray->IconClickedCh(), [&] {
    int shown = fake->menusShown;
    if (fake->ClickIcon(true)) {
      ++taken;
      EXPECT_EQ(fake->menusShown, shown);
    }
  });
  EXPECT_EQ(taken, 1);

  int shown = fake->menusShown;
  EXPECT_FALSE(fake->ClickIcon(false));  // a right click always opens it
  EXPECT_EQ(fake->menusShown, shown + 1);
}

TEST_F(SystrayTest, SameIconBytesWriteOneFileAndLoadOneHandle) {
  const std::vector<uint8_t> bytes = {0, 0, 1, 0, 1, 0, 42, 43, 44};
  testing::TempDir dir;
  fake->iconDir = dir.path();
  std::string path = dir.path() + "/systray_temp_icon_" + MD5Hex(bytes);

  tray->SetIcon(bytes);
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(std::filesystem::file_size(path), bytes.size());
  { std::ofstream(path, std::ios::binary | std::ios::trunc) << "x"; }  // an existing file is used as it is
  tray->SetIcon(bytes);
  EXPECT_EQ(std::filesystem::file_size(path), 1u);
  EXPECT_EQ(fake->iconLoads, 1);
  EXPECT_EQ(fake->notifyIcon, 0x1001u);
}

// Pictures are told apart by all their bytes, whatever their size or where
// they differ.
TEST_F(SystrayTest, PicturesThatDifferInOneByteAreDifferentIcons) {
  std::vector<std::vector<uint8_t>> pictures;
  for (size_t size : {size_t{7}, size_t{8}, size_t{16958}}) {
    std::vector<uint8_t> base(size, 0x5a);
    pictures.push_back(base);
    for (size_t at : {size_t{0}, size / 2, size - 1}) {
      std::vector<uint8_t> b = base;
      b[at] ^= 1;
      pictures.push_back(b);
    }
  }
  std::set<Handle> icons;
  MenuItem* item = AddMenuItem("A", "");
  for (int round = 0; round < 2; round++) {
    for (const auto& p : pictures) {
      item->SetIcon(p);
      icons.insert(find(item->ID())->look.picture);
    }
  }
  EXPECT_EQ(fake->iconLoads, 12) << "twelve pictures, each loaded once though set twice";
  EXPECT_EQ(icons.size(), static_cast<size_t>(fake->iconLoads.load()));
}

TEST_F(SystrayTest, PicturesTakenAsBytesWriteNoFile) {
  const std::vector<uint8_t> bytes = {0, 0, 1, 0, 1, 0, 7, 7, 7};
  std::string path = paths::TempDir() + "/systray_temp_icon_" + MD5Hex(bytes);
  tray->SetIcon(bytes);
  AddMenuItem("A", "")->SetIcon(bytes);
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(fake->iconLoads, 1);
  EXPECT_EQ(fake->notifyIcon, 0x1001u);
}

TEST_F(SystrayTest, ItemPicturesShareOneBitmapPerPictureAndUnchangedOnesCostNothing) {
  const std::vector<uint8_t> online = {0, 0, 1, 0, 1, 0, 1}, offline = {0, 0, 1, 0, 1, 0, 2};
  std::vector<MenuItem*> items;
  for (int i = 0; i < 50; i++) items.push_back(AddMenuItem("device " + std::to_string(i), ""));
  for (int round = 0; round < 3; round++) {
    for (size_t i = 0; i < items.size(); i++) items[i]->SetIcon((i + round) % 2 ? online : offline);
  }
  EXPECT_EQ(fake->iconLoads, 2);
  EXPECT_EQ(fake->picturesMade, 2) << "one picture per icon, not per item or per change";
  Handle a = find(items[0]->ID())->look.picture;
  Handle b = find(items[1]->ID())->look.picture;
  EXPECT_NE(a, b);
  EXPECT_EQ(find(items[2]->ID())->look.picture, a);

  // The same picture again: no platform call. A hidden item is shown again.
  int writes = fake->itemWrites;
  for (int i = 0; i < 3; i++) items[2]->SetIcon(offline);  // what round 2 gave it
  EXPECT_EQ(fake->itemWrites, writes);
  items[2]->SetIcon(online);
  EXPECT_EQ(fake->itemWrites, writes + 1);
  items[3]->Hide();
  EXPECT_FALSE(items[3]->Shown());
  items[3]->SetIcon(online);
  EXPECT_TRUE(items[3]->Shown());
}

TEST_F(SystrayTest, ClickHandlersTakeAClickOnlyWhileNotBusyAndNeedNoThreadPerItem) {
  Executor worker("systray test worker");
  std::vector<MenuItem*> items;
  std::atomic<int> clicks{0};
  Event release;
  for (int i = 0; i < 200; i++) {
    MenuItem* item = AddMenuItem("device", "");
    item->SetClickHandler(worker, [&, i] {
      if (i == 0) release.Wait();
      ++clicks;
      return true;
    });
    items.push_back(item);
  }
  fake->Click(items[0]->ID());  // busy until released
  fake->Click(items[0]->ID());  // dropped: its handler has not finished
  fake->Click(items[1]->ID());  // taken: another item
  release.Set();
  worker.Drain();
  EXPECT_EQ(clicks, 2);
  EXPECT_EQ(worker.Threads(), 1u);
  fake->Click(items[0]->ID());  // free again
  worker.Drain();
  EXPECT_EQ(clicks, 3);

  // A handler that gives up stops the item reacting; the others go on.
  std::atomic<int> tries{0};
  items[5]->SetClickHandler(worker, [&] {
    ++tries;
    return false;
  });
  for (int i = 0; i < 3; i++) {
    fake->Click(items[5]->ID());
    worker.Drain();
  }
  EXPECT_EQ(tries, 1);
  fake->Click(items[6]->ID());
  worker.Drain();
  EXPECT_EQ(clicks, 4);

  // A closed executor takes nothing, and the click is not left pending.
  worker.Close();
  fake->Click(items[7]->ID());
  EXPECT_EQ(clicks, 4);
}

// Devices come and go without end: the items of those that left are removed,
// so what the tray and the platform keep follows what the menu shows.
TEST_F(SystrayTest, RemovedItemsLeaveNothingBehindAndTheirIdentifiersStayRetired) {
  Executor worker("systray test worker");
  std::atomic<int> handled{0};
  const std::vector<uint8_t> picture = {0, 0, 1, 0, 1, 0, 1};
  MenuItem* devices = AddMenuItem("Devices", "");
  AddMenuItem("Exit", "");
  std::vector<MenuItem*> shown;
  uint32_t newest = 0;
  auto add = [&](const std::string& name) {
    MenuItem* m = devices->AddSubMenuItem(name, name);
    m->SetIcon(picture);
    m->SetClickHandler(worker, [&] {
      ++handled;
      return true;
    });
    EXPECT_GT(m->ID(), newest) << "identifiers are never handed out again";
    newest = m->ID();
    shown.push_back(m);
  };
  for (int i = 0; i < 20; i++) add("device " + std::to_string(i));

  std::vector<uint32_t> removed;
  for (int round = 0; round < 30; round++) {
    // A tenth leaves, as many arrive; one of the leavers was hidden before.
    shown[round % 20]->Hide();
    for (int k = 0; k < 2; k++) {
      MenuItem* gone = shown[(round + k) % 20];
      removed.push_back(gone->ID());
      gone->Remove();
      shown.erase(shown.begin() + (round + k) % 20);
      add("round " + std::to_string(round) + "." + std::to_string(k));
    }
  }
  const size_t kFixed = 2;
  EXPECT_EQ(tray->ItemCount(), kFixed + 20);
  EXPECT_EQ(fake->menu.Size(), kFixed + 20) << "the platform forgot the removed items";
  EXPECT_EQ(fake->itemsForgotten, 60);
  ASSERT_EQ(fake->menu.Children(devices->ID()).size(), 20u);
  std::vector<uint32_t> ids;
  for (auto& e : fake->menu.Children(devices->ID())) ids.push_back(e.id);
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end())) << "newcomers go after older items";
  EXPECT_EQ(fake->picturesMade, 1);

  // A click on a removed item, still on its way, reaches nobody and is said.
  for (uint32_t id : {removed.front(), removed.back()}) fake->Click(id);
  worker.Drain();
  EXPECT_EQ(handled, 0);
  EXPECT_THAT(log->text(), HasSubstr(Sprintf("ERROR systray: No menu item with ID %d", removed.back())));
  fake->Click(shown.back()->ID());
  worker.Drain();
  EXPECT_EQ(handled, 1);

  // An item that opens a menu stays: its sub-items point at it.
  devices->Remove();
  EXPECT_THAT(log->text(), HasSubstr("ERROR systray: Unable to removeMenuItem: MenuItem[1, \"Devices\"] "
                                     "has sub-items"));
  EXPECT_EQ(tray->ItemCount(), kFixed + 20);
  EXPECT_THAT(root(), ElementsAre("Devices", "Exit"));
  worker.Close();
}

TEST_F(SystrayTest, TooltipKeeps127Units) {
  struct Case {
    std::string text;
    size_t units;
  } cases[] = {{std::string(200, 'a'), 127}, {"short", 5}, {std::string(127, 'b'), 127}};
  for (const auto& c : cases) {
    tray->SetTooltip(c.text);
    std::lock_guard lock(fake->mu);
    EXPECT_EQ(fake->tip.size(), c.units);
    EXPECT_EQ(fake->tip, std::u16string(c.text.begin(), c.text.begin() + c.units));
  }
  std::string wide;
  for (int i = 0; i < 200; i++) wide += "织";
  tray->SetTooltip(wide);
  std::lock_guard lock(fake->mu);
  EXPECT_EQ(fake->tip, std::u16string(127, u'织'));
}

TEST_F(SystrayTest, QuitClosesOnceAndRunsTheExitCallback) {
  std::atomic<int> exits{0};
  auto n = std::make_unique<FakeNative>();
  FakeNative* f = n.get();
  Tray fresh(std::move(n));
  std::jthread loop([&] { fresh.Run(nullptr, [&] { ++exits; }); });
  fresh.Quit();
  fresh.Quit();
  loop.join();
  EXPECT_EQ(f->closeRequests, 1);
  EXPECT_EQ(exits, 1);
}

TEST_F(SystrayTest, FailedStartIsLoggedAndNotReady) {
  auto n = std::make_unique<FakeNative>();
  n->failInit = Error::New("no window");
  Tray failing(std::move(n));
  std::atomic<bool> ready{false};
  failing.Register([&] { ready = true; }, nullptr);
  EXPECT_THAT(log->text(), HasSubstr("ERROR systray: Unable to init instance: no window"));
  EXPECT_FALSE(ready);
}

TEST(MD5Test, KnownDigests) {
  struct Case {
    std::string in, hex;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
      {std::string(55, 'a'), "ef1772b6dff9a122358552954ad0df65"},
      {std::string(56, 'a'), "3b0c8ac703f828b04c6c197006d17218"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MD5Hex(std::span(reinterpret_cast<const uint8_t*>(c.in.data()), c.in.size())), c.hex)
        << c.in.size();
  }
}

}  // namespace
}  // namespace wy::systray
