#pragma once

// The platform half of the notification-area layer. The portable half
// (systray.cpp) keeps the bookkeeping (which items are in which menu, in what
// order, which icons are loaded) and drives the platform through these calls,
// which follow the Win32 menu functions: a menu is a list of entries found by
// position or, searching sub-menus too, by command identifier.
//
// Implementations: systray_windows.cpp (Win32), systray_linux.cpp
// (StatusNotifierItem + dbusmenu over D-Bus) and fake_native.h for tests.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "base/error.h"

namespace wy::systray {

// A menu, icon or bitmap of the platform; 0 is none.
using Handle = std::uintptr_t;

// MENUITEMINFOW's fields that this layer uses, with Win32's values.
enum : uint32_t {
  kMiimState = 0x1,
  kMiimId = 0x2,
  kMiimSubmenu = 0x4,
  kMiimString = 0x40,
  kMiimBitmap = 0x80,
  kMiimFtype = 0x100,
};
enum : uint32_t { kMftString = 0, kMftSeparator = 0x800 };
enum : uint32_t { kMfsDisabled = 0x3, kMfsChecked = 0x8 };

struct MenuItemInfo {
  uint32_t mask = 0;
  uint32_t type = kMftString;
  uint32_t state = 0;
  uint32_t id = 0;
  std::string title;  // UTF-8
  Handle submenu = 0;
  Handle bitmap = 0;
};

class Native {
 public:
  virtual ~Native() = default;

  // The hidden window (or bus name) and the empty icon slot.
  virtual Error Init() = 0;
  // The root popup menu (its settings apply to sub-menus) and a sub-menu.
  virtual std::expected<Handle, Error> CreatePopupMenu() = 0;
  virtual std::expected<Handle, Error> CreateMenu() = 0;
  virtual void DestroyMenu(Handle menu) = 0;
  // InsertMenuItemW by position; SetMenuItemInfoW and RemoveMenu by command.
  virtual Error InsertItem(Handle menu, uint32_t position, const MenuItemInfo& info) = 0;
  virtual Error SetItemInfo(Handle menu, uint32_t id, const MenuItemInfo& info) = 0;
  // Fails only when the platform reports a nonzero error code.
  virtual Error RemoveItem(Handle menu, uint32_t id) = 0;

  // Where icon files go: Win32 loads icons only from files, so the portable
  // half writes each picture once into this (per-user) folder and calls
  // LoadIconFromFile. Empty: the platform takes the bytes themselves
  // (LoadIconFromBytes) and no file is written.
  virtual std::string IconFileDir() = 0;
  virtual std::expected<Handle, Error> LoadIconFromFile(const std::string& path) = 0;
  virtual std::expected<Handle, Error> LoadIconFromBytes(std::span<const uint8_t> ico) = 0;
  virtual std::expected<Handle, Error> IconToBitmap(Handle icon) = 0;
  virtual void DeleteBitmap(Handle bitmap) = 0;

  // Notification icon image and tooltip (at most 127 UTF-16 units).
  virtual Error SetNotifyIcon(Handle icon) = 0;
  virtual Error SetNotifyTip(const std::u16string& tip) = 0;

  virtual void ShowMenu(Handle root) = 0;
  // Asks the window to close (WM_CLOSE).
  virtual void PostClose() = 0;
  // Pumps messages on the calling thread until the loop is asked to end.
  virtual Error Loop() = 0;
};

// This platform's implementation.
std::unique_ptr<Native> NewNative();

namespace detail {

// Called by the platform half on its message-loop thread.
void OnMenuCommand(uint32_t id);
// A click on the icon: a left click is offered on IconClickedCh and opens the
// menu when nobody takes it (returns whether it was taken); any other opens it.
bool OnIconClick(bool left);
// The window is going away: runs the exit callback.
void OnExit();

// Tests: the next Register uses native instead of NewNative(), and all package
// state (identifiers, items, maps, the Quit latch) starts afresh.
void ResetForTest(std::unique_ptr<Native> native);
// The platform's menu that item id opens (0: the root menu), or 0.
Handle MenuHandleOf(uint32_t id);

}  // namespace detail

}  // namespace wy::systray
