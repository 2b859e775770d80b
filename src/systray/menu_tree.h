#pragma once

// The menu as a tree of items in this layer's terms, for platforms that
// export it themselves (the Linux menu goes out over D-Bus from it) and for
// tests. Each menu lists the items shown in it, in order; an item keeps its
// look and its sub-menu while it is out of its menu.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "base/error.h"
#include "systray/native.h"

namespace wy::systray {

class MenuTree {
 public:
  struct Entry {
    uint32_t id = 0;
    bool separator = false;
    ItemLook look;
    bool hasSubMenu = false;
  };

  // The root menu, empty.
  void CreateRoot();

  // As Native's operations of the same names.
  Error Insert(uint32_t parent, uint32_t position, uint32_t id, const ItemLook& look);
  Error InsertSeparator(uint32_t position, uint32_t id);
  Error Update(uint32_t parent, uint32_t id, const ItemLook& look);
  Error Remove(uint32_t parent, uint32_t id);
  Error AddSubMenu(uint32_t id);
  // Drops item id and what is kept for it; out of its menu first if it is
  // still there.
  void Forget(uint32_t id);
  // The items and separators kept, shown or not (the root not counted).
  size_t Size() const;

  // The entries shown in the menu of id (0: the root), in order; empty for an
  // item without a sub-menu.
  std::vector<Entry> Children(uint32_t id) const;
  // Item id if it can be reached from the root menu now.
  std::optional<Entry> Find(uint32_t id) const;
  // Item id as it was last put into a menu, shown or not.
  std::optional<Entry> Get(uint32_t id) const;

  // The platform's errors for the failures above: no such menu, or the item
  // is not in it.
  static Error InvalidMenuHandle();
  static Error ItemNotFound();

 private:
  struct Node {
    Entry entry;
    uint32_t parent = 0;
    std::vector<uint32_t> children;  // shown, in order (the sub-menu's, or the root's)
  };

  std::vector<uint32_t>* menuLocked(uint32_t id);
  Error findLocked(uint32_t parent, uint32_t id, std::vector<uint32_t>** menu,
                   std::vector<uint32_t>::iterator* at);
  Error insertLocked(uint32_t parent, uint32_t position, Entry e);

  mutable std::mutex mu_;
  bool rootMade_ = false;
  std::map<uint32_t, Node> nodes_;  // 0 is the root
};

}  // namespace wy::systray
