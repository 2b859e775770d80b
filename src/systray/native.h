#pragma once

// The platform half of the notification-area layer. The portable half
// (systray.cpp) keeps the items, their identifiers and the order of the shown
// ones; it tells the platform which item to put where in which menu and how
// it looks. An item is known by its identifier, a menu by the identifier of
// the item that opens it (0: the root menu).
//
// Implementations: systray_windows.cpp (Win32 popup menus),
// systray_linux.cpp (StatusNotifierItem + dbusmenu over D-Bus) and
// fake_native.h for tests.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "base/error.h"

namespace wy::systray {

// An icon or an item picture of the platform; 0 is none.
using Handle = std::uintptr_t;

// How an item shows in its menu.
struct ItemLook {
  std::string title;  // UTF-8
  bool enabled = true;
  bool checked = false;
  Handle picture = 0;  // from ItemPicture, or 0

  bool operator==(const ItemLook&) const = default;
};

// What the platform reports, on its message-loop thread.
class NativeEvents {
 public:
  // The item with this identifier was chosen in the menu.
  virtual void OnMenuCommand(uint32_t id) = 0;
  // A click on the icon: a left click is offered to the program first and
  // opens the menu only when nobody takes it (returns whether it was taken);
  // any other opens it.
  virtual bool OnIconClick(bool left) = 0;
  // The icon is going away: runs the exit callback.
  virtual void OnExit() = 0;

 protected:
  ~NativeEvents() = default;
};

class Native {
 public:
  virtual ~Native() = default;

  // The hidden window (or bus name) and the empty icon slot; events hears
  // from the platform from now on.
  virtual Error Init(NativeEvents& events) = 0;
  // The empty root menu (its settings apply to sub-menus).
  virtual Error CreateRootMenu() = 0;

  // Puts item id into the menu of parent at position, counted among the
  // entries in that menu now (past the end appends). An item that had a
  // sub-menu before it was removed gets it back.
  virtual Error InsertItem(uint32_t parent, uint32_t position, uint32_t id, const ItemLook& look) = 0;
  // A separator line at position in the root menu.
  virtual Error InsertSeparator(uint32_t position, uint32_t id) = 0;
  // Changes how item id looks in the menu of parent; fails when it is not
  // there.
  virtual Error UpdateItem(uint32_t parent, uint32_t id, const ItemLook& look) = 0;
  // Takes item id out of the menu of parent, keeping its sub-menu. Fails only
  // when the platform reports an error (the item is not there).
  virtual Error RemoveItem(uint32_t parent, uint32_t id) = 0;
  // Gives item id a sub-menu for its children; fails while the item is in no
  // menu.
  virtual Error AddSubMenu(uint32_t id) = 0;
  // Item id is gone for good (out of every menu, no sub-menu): drops what the
  // platform keeps for it. Its identifier is not used again.
  virtual void ForgetItem(uint32_t id) = 0;

  // Where icon files go: Win32 loads icons only from files, so the portable
  // half writes each picture once into this (per-user) folder and calls
  // LoadIconFromFile. Empty: the platform takes the bytes themselves
  // (LoadIconFromBytes) and no file is written.
  virtual std::string IconFileDir() = 0;
  virtual std::expected<Handle, Error> LoadIconFromFile(const std::string& path) = 0;
  virtual std::expected<Handle, Error> LoadIconFromBytes(std::span<const uint8_t> ico) = 0;
  // The small picture beside an item, drawn from a loaded icon.
  virtual std::expected<Handle, Error> ItemPicture(Handle icon) = 0;

  // Notification icon image and tooltip (at most 127 UTF-16 units).
  virtual Error SetNotifyIcon(Handle icon) = 0;
  virtual Error SetNotifyTip(const std::u16string& tip) = 0;

  // Opens the root menu where the pointer is.
  virtual void ShowMenu() = 0;
  // Asks the window to close (WM_CLOSE).
  virtual void PostClose() = 0;
  // Pumps messages on the calling thread until the loop is asked to end.
  virtual Error Loop() = 0;
};

// This platform's implementation.
std::unique_ptr<Native> NewNative();

}  // namespace wy::systray
