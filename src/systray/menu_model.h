#pragma once

// Menus kept in memory with Win32's rules, for platforms without native popup
// menus (the Linux menu is exported from it over D-Bus) and for tests:
// entries are found by position or, searching sub-menus as well, by command
// identifier; removing an entry keeps its sub-menu alive; inserting past the
// end appends.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "systray/native.h"

namespace wy::systray {

class MenuModel {
 public:
  struct Entry {
    uint32_t type = kMftString;
    uint32_t state = 0;
    uint32_t id = 0;
    std::string title;
    Handle submenu = 0;
    Handle bitmap = 0;
  };

  Handle Create();
  void Destroy(Handle menu);
  Error Insert(Handle menu, uint32_t position, const MenuItemInfo& info);
  Error Set(Handle menu, uint32_t id, const MenuItemInfo& info);
  Error Remove(Handle menu, uint32_t id);

  // The entries of a menu in order (empty for an unknown handle).
  std::vector<Entry> Entries(Handle menu) const;
  // The entry with command id in menu or its sub-menus.
  std::optional<Entry> Find(Handle menu, uint32_t id) const;

  // Win32's errors for the failures above.
  static Error InvalidMenuHandle();
  static Error ItemNotFound();

 private:
  Entry* find(Handle menu, uint32_t id, int depth);

  mutable std::mutex mu_;
  std::map<Handle, std::vector<Entry>> menus_;
  Handle next_ = 0x100;
};

}  // namespace wy::systray
