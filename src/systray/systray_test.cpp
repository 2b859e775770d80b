#include "systray/systray.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/context.h"
#include "base/event.h"
#include "base/executor.h"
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
    detail::ResetForTest(std::move(n));
    log = std::make_unique<wy::testing::LogCapture>();
    stdlog::SetFlags(0);
    Register(nullptr, nullptr);
  }
  void TearDown() override {
    log.reset();
    stdlog::SetFlags(stdlog::LstdFlags);
  }

  // Titles (or "-" for separators) of a menu, in order.
  std::vector<std::string> titles(Handle menu) {
    std::vector<std::string> out;
    for (auto& e : fake->model.Entries(menu)) out.push_back(e.type == kMftSeparator ? "-" : e.title);
    return out;
  }
  std::vector<std::string> root() { return titles(fake->root); }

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
  std::unique_ptr<wy::testing::LogCapture> log;
};

TEST_F(SystrayTest, ItemsAndSeparatorsShareIdentifiersInCreationOrder) {
  MenuItem* a = AddMenuItem("A", "tip");
  AddSeparator();
  MenuItem* b = AddMenuItem("B", "");
  MenuItem* c = b->AddSubMenuItem("C \"x\"", "");
  EXPECT_EQ(a->ID(), 1u);
  EXPECT_EQ(b->ID(), 3u);
  EXPECT_EQ(c->ID(), 4u);
  EXPECT_THAT(root(), ElementsAre("A", "-", "B"));
  EXPECT_EQ(fake->model.Entries(fake->root)[1].id, 2u);
  EXPECT_THAT(titles(detail::MenuHandleOf(3)), ElementsAre("C \"x\""));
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
  EXPECT_TRUE(fake->model.Entries(fake->root)[0].state & kMfsChecked);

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
  auto entry = fake->model.Find(fake->root, a->ID());
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->state, kMfsDisabled);
  EXPECT_EQ(fake->model.Find(fake->root, box->ID())->state, kMfsChecked);
  box->Uncheck();
  a->Enable();
  EXPECT_FALSE(box->Checked());
  EXPECT_EQ(fake->model.Find(fake->root, box->ID())->state, 0u);
  EXPECT_EQ(fake->model.Find(fake->root, a->ID())->state, 0u);
}

TEST_F(SystrayTest, ChildOfHiddenParentAppearsAfterAnUpdateWhileTheParentIsShown) {
  MenuItem* before = AddMenuItem("before", "");
  MenuItem* parent = AddMenuItem("parent", "");
  parent->Hide();
  MenuItem* child = parent->AddSubMenuItem("child", "");
  EXPECT_THAT(log->text(),
              HasSubstr("ERROR systray: Unable to addOrUpdateMenuItem: Menu item ID not found."));
  EXPECT_EQ(detail::MenuHandleOf(parent->ID()), 0u);

  parent->Show();  // no sub-menu yet: the conversion failed
  EXPECT_THAT(root(), ElementsAre("before", "parent"));
  EXPECT_EQ(fake->model.Find(fake->root, parent->ID())->submenu, 0u);
  EXPECT_FALSE(fake->model.Find(fake->root, child->ID()));

  child->SetTitle("child");
  Handle sub = detail::MenuHandleOf(parent->ID());
  ASSERT_NE(sub, 0u);
  EXPECT_EQ(fake->model.Find(fake->root, parent->ID())->submenu, sub);
  EXPECT_THAT(titles(sub), ElementsAre("child"));

  // Hiding keeps the sub-menu: showing the parent brings its children back.
  parent->Hide();
  parent->Show();
  EXPECT_EQ(fake->model.Find(fake->root, parent->ID())->submenu, sub);
  (void)before;
}

TEST_F(SystrayTest, ClicksGoOnlyToAWaitingReceiver) {
  MenuItem* a = AddMenuItem("A", "");
  MenuItem* b = a->AddSubMenuItem("B", "");

  detail::OnMenuCommand(b->ID());  // nobody waits: dropped, not queued
  EXPECT_FALSE(b->ClickedCh.TryRecv());

  offerUntilTaken(b->ClickedCh, [&] { detail::OnMenuCommand(b->ID()); });
  EXPECT_FALSE(a->ClickedCh.TryRecv());

  detail::OnMenuCommand(99);
  EXPECT_THAT(log->text(), HasSubstr("ERROR systray: No menu item with ID 99"));
}

TEST_F(SystrayTest, LeftClickOpensTheMenuOnlyWhenNobodyTakesIt) {
  EXPECT_FALSE(detail::OnIconClick(true));
  EXPECT_EQ(fake->menusShown, 1);
  EXPECT_FALSE(IconClickedCh().TryRecv());

  std::atomic<int> taken{0};
  offerUntilTaken(IconClickedCh(), [&] {
    int shown = fake->menusShown;
    if (detail::OnIconClick(true)) {
      ++taken;
      EXPECT_EQ(fake->menusShown, shown);
    }
  });
  EXPECT_EQ(taken, 1);

  int shown = fake->menusShown;
  EXPECT_FALSE(detail::OnIconClick(false));  // a right click always opens it
  EXPECT_EQ(fake->menusShown, shown + 1);
}

TEST_F(SystrayTest, SameIconBytesWriteOneFileAndLoadOneHandle) {
  const std::vector<uint8_t> bytes = {0, 0, 1, 0, 1, 0, 42, 43, 44};
  testing::TempDir dir;
  fake->iconDir = dir.path();
  std::string path = dir.path() + "/systray_temp_icon_" + MD5Hex(bytes);

  SetIcon(bytes);
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(std::filesystem::file_size(path), bytes.size());
  { std::ofstream(path, std::ios::binary | std::ios::trunc) << "x"; }  // an existing file is used as it is
  SetIcon(bytes);
  EXPECT_EQ(std::filesystem::file_size(path), 1u);
  EXPECT_EQ(fake->iconLoads, 1);
  EXPECT_EQ(fake->notifyIcon, 0x1001u);
}

TEST_F(SystrayTest, PicturesTakenAsBytesWriteNoFile) {
  const std::vector<uint8_t> bytes = {0, 0, 1, 0, 1, 0, 7, 7, 7};
  std::string path = paths::TempDir() + "/systray_temp_icon_" + MD5Hex(bytes);
  SetIcon(bytes);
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
  EXPECT_EQ(fake->bitmapsMade, 2) << "one bitmap per picture, not per item or per change";
  EXPECT_EQ(fake->bitmapsDeleted, 0) << "shared bitmaps stay";
  Handle a = fake->model.Find(fake->root, items[0]->ID())->bitmap;
  Handle b = fake->model.Find(fake->root, items[1]->ID())->bitmap;
  EXPECT_NE(a, b);
  EXPECT_EQ(fake->model.Find(fake->root, items[2]->ID())->bitmap, a);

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
  detail::OnMenuCommand(items[0]->ID());  // busy until released
  detail::OnMenuCommand(items[0]->ID());  // dropped: its handler has not finished
  detail::OnMenuCommand(items[1]->ID());  // taken: another item
  release.Set();
  worker.Drain();
  EXPECT_EQ(clicks, 2);
  EXPECT_EQ(worker.Threads(), 1u);
  detail::OnMenuCommand(items[0]->ID());  // free again
  worker.Drain();
  EXPECT_EQ(clicks, 3);

  // A handler that gives up stops the item reacting; the others go on.
  std::atomic<int> tries{0};
  items[5]->SetClickHandler(worker, [&] {
    ++tries;
    return false;
  });
  for (int i = 0; i < 3; i++) {
    detail::OnMenuCommand(items[5]->ID());
    worker.Drain();
  }
  EXPECT_EQ(tries, 1);
  detail::OnMenuCommand(items[6]->ID());
  worker.Drain();
  EXPECT_EQ(clicks, 4);

  // A closed executor takes nothing, and the click is not left pending.
  worker.Close();
  detail::OnMenuCommand(items[7]->ID());
  EXPECT_EQ(clicks, 4);
}

TEST_F(SystrayTest, TooltipKeeps127Units) {
  struct Case {
    std::string text;
    size_t units;
  } cases[] = {{std::string(200, 'a'), 127}, {"short", 5}, {std::string(127, 'b'), 127}};
  for (const auto& c : cases) {
    SetTooltip(c.text);
    std::lock_guard lock(fake->mu);
    EXPECT_EQ(fake->tip.size(), c.units);
    EXPECT_EQ(fake->tip, std::u16string(c.text.begin(), c.text.begin() + c.units));
  }
  std::string wide;
  for (int i = 0; i < 200; i++) wide += "织";
  SetTooltip(wide);
  std::lock_guard lock(fake->mu);
  EXPECT_EQ(fake->tip, std::u16string(127, u'织'));
}

TEST_F(SystrayTest, QuitClosesOnceAndRunsTheExitCallback) {
  std::atomic<int> exits{0};
  auto n = std::make_unique<FakeNative>();
  FakeNative* f = n.get();
  detail::ResetForTest(std::move(n));
  std::jthread loop([&] { systray::Run(nullptr, [&] { ++exits; }); });
  Quit();
  Quit();
  loop.join();
  EXPECT_EQ(f->closeRequests, 1);
  EXPECT_EQ(exits, 1);
}

TEST_F(SystrayTest, FailedStartIsLoggedAndNotReady) {
  auto n = std::make_unique<FakeNative>();
  n->failInit = Error::New("no window");
  detail::ResetForTest(std::move(n));
  std::atomic<bool> ready{false};
  Register([&] { ready = true; }, nullptr);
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
