#include "systray/menu_tree.h"

#include <algorithm>

namespace wy::systray {

Error MenuTree::InvalidMenuHandle() {
  static const Error err = Error::New("Invalid menu handle.");
  return err;
}

Error MenuTree::ItemNotFound() {
  static const Error err = Error::New("Menu item ID not found.");
  return err;
}

void MenuTree::CreateRoot() {
  std::lock_guard lock(mu_);
  rootMade_ = true;
  nodes_[0];
}

std::vector<uint32_t>* MenuTree::menuLocked(uint32_t id) {
  auto it = nodes_.find(id);
  if (it == nodes_.end()) return nullptr;
  if (id == 0 ? !rootMade_ : !it->second.entry.hasSubMenu) return nullptr;
  return &it->second.children;
}

Error MenuTree::findLocked(uint32_t parent, uint32_t id, std::vector<uint32_t>** menu,
                           std::vector<uint32_t>::iterator* at) {
  *menu = menuLocked(parent);
  if (!*menu) return InvalidMenuHandle();
  *at = std::find((*menu)->begin(), (*menu)->end(), id);
  if (*at == (*menu)->end()) return ItemNotFound();
  return {};
}

Error MenuTree::insertLocked(uint32_t parent, uint32_t position, Entry e) {
  std::vector<uint32_t>* menu = menuLocked(parent);
  if (!menu) return InvalidMenuHandle();
  menu->insert(menu->begin() + std::min<size_t>(position, menu->size()), e.id);
  Node& n = nodes_[e.id];
  e.hasSubMenu = n.entry.hasSubMenu;  // kept while the item was out
  n.entry = std::move(e);
  n.parent = parent;
  return {};
}

Error MenuTree::Insert(uint32_t parent, uint32_t position, uint32_t id, const ItemLook& look) {
  std::lock_guard lock(mu_);
  return insertLocked(parent, position, Entry{id, false, look, false});
}

Error MenuTree::InsertSeparator(uint32_t position, uint32_t id) {
  std::lock_guard lock(mu_);
  return insertLocked(0, position, Entry{id, true, {}, false});
}

Error MenuTree::Update(uint32_t parent, uint32_t id, const ItemLook& look) {
  std::lock_guard lock(mu_);
  std::vector<uint32_t>* menu;
  std::vector<uint32_t>::iterator at;
  if (Error err = findLocked(parent, id, &menu, &at)) return err;
  nodes_[id].entry.look = look;
  return {};
}

Error MenuTree::Remove(uint32_t parent, uint32_t id) {
  std::lock_guard lock(mu_);
  std::vector<uint32_t>* menu;
  std::vector<uint32_t>::iterator at;
  if (Error err = findLocked(parent, id, &menu, &at)) return err;
  menu->erase(at);
  return {};
}

Error MenuTree::AddSubMenu(uint32_t id) {
  std::lock_guard lock(mu_);
  auto it = nodes_.find(id);
  if (id == 0 || it == nodes_.end()) return InvalidMenuHandle();  // never in a menu
  std::vector<uint32_t>* menu;
  std::vector<uint32_t>::iterator at;
  if (Error err = findLocked(it->second.parent, id, &menu, &at)) return err;
  it->second.entry.hasSubMenu = true;
  it->second.children.clear();
  return {};
}

void MenuTree::Forget(uint32_t id) {
  std::lock_guard lock(mu_);
  auto it = nodes_.find(id);
  if (id == 0 || it == nodes_.end()) return;
  if (auto* menu = menuLocked(it->second.parent)) std::erase(*menu, id);
  nodes_.erase(it);
}

size_t MenuTree::Size() const {
  std::lock_guard lock(mu_);
  return nodes_.size() - (nodes_.contains(0) ? 1 : 0);
}

std::vector<MenuTree::Entry> MenuTree::Children(uint32_t id) const {
  std::lock_guard lock(mu_);
  std::vector<Entry> out;
  auto* menu = const_cast<MenuTree*>(this)->menuLocked(id);
  if (!menu) return out;
  for (uint32_t child : *menu) out.push_back(nodes_.at(child).entry);
  return out;
}

std::optional<MenuTree::Entry> MenuTree::Find(uint32_t id) const {
  std::lock_guard lock(mu_);
  auto* self = const_cast<MenuTree*>(this);
  // Up the chain of parents: each step must be shown in the menu above it.
  for (uint32_t at = id; at != 0;) {
    auto it = nodes_.find(at);
    if (it == nodes_.end()) return std::nullopt;
    auto* menu = self->menuLocked(it->second.parent);
    if (!menu || std::find(menu->begin(), menu->end(), at) == menu->end()) return std::nullopt;
    at = it->second.parent;
  }
  if (id == 0) return std::nullopt;
  return nodes_.at(id).entry;
}

std::optional<MenuTree::Entry> MenuTree::Get(uint32_t id) const {
  std::lock_guard lock(mu_);
  auto it = nodes_.find(id);
  if (id == 0 || it == nodes_.end()) return std::nullopt;
  return it->second.entry;
}

}  // namespace wy::systray
