#pragma once

// An in-memory platform for tests: the menu as a MenuTree, icons and pictures
// as counters, and a message loop that ends on PostClose after running the
// exit callback, as the window's destruction does. Click and ClickIcon play
// the user.

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/event.h"
#include "systray/menu_tree.h"
#include "systray/native.h"

namespace wy::systray {

class FakeNative : public Native {
 public:
  MenuTree menu;
  std::atomic<int> iconLoads{0};
  std::atomic<int> menusShown{0};
  std::atomic<int> closeRequests{0};
  std::atomic<int> itemWrites{0};  // entries inserted or changed
  std::atomic<int> subMenusMade{0};
  std::atomic<int> picturesMade{0};
  std::atomic<int> itemsForgotten{0};
  std::atomic<int> notifyIconSets{0};
  std::mutex mu;
  Handle notifyIcon = 0;
  std::u16string tip;
  Error failInit;
  // Empty: pictures are taken as bytes, as on Linux.
  std::string iconDir;

  // A user's choice of item id in the menu, or a click on the icon.
  void Click(uint32_t id) { events_.load()->OnMenuCommand(id); }
  bool ClickIcon(bool left) { return events_.load()->OnIconClick(left); }

  // The item that was first put into the menu of parent with this title, or
  // 0; and every item put there and not forgotten, in order of identifiers.
  uint32_t IdOf(uint32_t parent, std::string_view firstTitle) {
    std::lock_guard lock(mu);
    for (const auto& [id, first] : firstSeen_) {
      if (first.parent == parent && first.title == firstTitle) return id;
    }
    return 0;
  }
  std::vector<uint32_t> ItemsOf(uint32_t parent) {
    std::lock_guard lock(mu);
    std::vector<uint32_t> out;
    for (const auto& [id, first] : firstSeen_) {
      if (first.parent == parent) out.push_back(id);
    }
    return out;
  }

  Error Init(NativeEvents& events) override {
    events_ = &events;
    return failInit;
  }
  Error CreateRootMenu() override {
    menu.CreateRoot();
    return {};
  }
  Error InsertItem(uint32_t parent, uint32_t position, uint32_t id, const ItemLook& look) override {
    ++itemWrites;
    Error err = menu.Insert(parent, position, id, look);
    if (!err) {
      std::lock_guard lock(mu);
      firstSeen_.try_emplace(id, First{parent, look.title});
    }
    return err;
  }
  Error InsertSeparator(uint32_t position, uint32_t id) override {
    ++itemWrites;
    return menu.InsertSeparator(position, id);
  }
  Error UpdateItem(uint32_t parent, uint32_t id, const ItemLook& look) override {
    ++itemWrites;
    return menu.Update(parent, id, look);
  }
  Error RemoveItem(uint32_t parent, uint32_t id) override { return menu.Remove(parent, id); }
  void ForgetItem(uint32_t id) override {
    ++itemsForgotten;
    menu.Forget(id);
    std::lock_guard lock(mu);
    firstSeen_.erase(id);
  }
  Error AddSubMenu(uint32_t id) override {
    ++itemWrites;
    Error err = menu.AddSubMenu(id);
    if (!err) ++subMenusMade;
    return err;
  }

  std::string IconFileDir() override { return iconDir; }
  std::expected<Handle, Error> LoadIconFromFile(const std::string&) override { return 0x1000 + ++iconLoads; }
  std::expected<Handle, Error> LoadIconFromBytes(std::span<const uint8_t>) override {
    return 0x1000 + ++iconLoads;
  }
  std::expected<Handle, Error> ItemPicture(Handle icon) override {
    ++picturesMade;
    return icon + 0x10000 + nextPicture_++;
  }
  Error SetNotifyIcon(Handle icon) override {
    std::lock_guard lock(mu);
    notifyIcon = icon;
    ++notifyIconSets;
    return {};
  }
  Error SetNotifyTip(const std::u16string& t) override {
    std::lock_guard lock(mu);
    tip = t;
    return {};
  }
  void ShowMenu() override { ++menusShown; }
  void PostClose() override {
    ++closeRequests;
    closed_.Set();
  }
  Error Loop() override {
    closed_.Wait();
    events_.load()->OnExit();
    return {};
  }

 private:
  struct First {
    uint32_t parent;
    std::string title;
  };
  std::atomic<NativeEvents*> events_{nullptr};
  std::atomic<Handle> nextPicture_{0};
  std::map<uint32_t, First> firstSeen_;
  Event closed_;
};

}  // namespace wy::systray
