#pragma once

// An in-memory platform for tests: menus with Win32's rules (menu_model.h),
// icons and bitmaps as counters, and a message loop that ends on PostClose
// after running the exit callback, as the window's destruction does.

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "base/event.h"
#include "systray/menu_model.h"
#include "systray/native.h"

namespace wy::systray {

class FakeNative : public Native {
 public:
  MenuModel model;
  Handle root = 0;
  std::atomic<int> iconLoads{0};
  std::atomic<int> menusShown{0};
  std::atomic<int> closeRequests{0};
  std::atomic<int> bitmapsDeleted{0};
  std::atomic<int> itemWrites{0};  // entries inserted or changed
  std::mutex mu;
  Handle notifyIcon = 0;
  std::u16string tip;
  Error failInit;

  Error Init() override { return failInit; }
  std::expected<Handle, Error> CreatePopupMenu() override { return root = model.Create(); }
  std::expected<Handle, Error> CreateMenu() override { return model.Create(); }
  void DestroyMenu(Handle menu) override { model.Destroy(menu); }
  Error InsertItem(Handle menu, uint32_t position, const MenuItemInfo& info) override {
    ++itemWrites;
    return model.Insert(menu, position, info);
  }
  Error SetItemInfo(Handle menu, uint32_t id, const MenuItemInfo& info) override {
    ++itemWrites;
    return model.Set(menu, id, info);
  }
  Error RemoveItem(Handle menu, uint32_t id) override { return model.Remove(menu, id); }
  // Empty: pictures are taken as bytes, as on Linux.
  std::string iconDir;
  std::atomic<int> bitmapsMade{0};

  std::string IconFileDir() override { return iconDir; }
  std::expected<Handle, Error> LoadIconFromFile(const std::string&) override { return 0x1000 + ++iconLoads; }
  std::expected<Handle, Error> LoadIconFromBytes(std::span<const uint8_t>) override {
    return 0x1000 + ++iconLoads;
  }
  std::expected<Handle, Error> IconToBitmap(Handle icon) override {
    ++bitmapsMade;
    return icon + 0x10000 + nextBitmap_++;
  }
  void DeleteBitmap(Handle) override { ++bitmapsDeleted; }
  Error SetNotifyIcon(Handle icon) override {
    std::lock_guard lock(mu);
    notifyIcon = icon;
    return {};
  }
  Error SetNotifyTip(const std::u16string& t) override {
    std::lock_guard lock(mu);
    tip = t;
    return {};
  }
  void ShowMenu(Handle) override { ++menusShown; }
  void PostClose() override {
    ++closeRequests;
    closed_.Set();
  }
  Error Loop() override {
    closed_.Wait();
    detail::OnExit();
    return {};
  }

 private:
  std::atomic<Handle> nextBitmap_{0};
  Event closed_;
};

}  // namespace wy::systray
