#include "systray/menu_model.h"

namespace wy::systray {

namespace {

void apply(MenuModel::Entry& e, const MenuItemInfo& info) {
  if (info.mask & kMiimFtype) e.type = info.type;
  if (info.mask & kMiimState) e.state = info.state;
  if (info.mask & kMiimId) e.id = info.id;
  if (info.mask & kMiimString) e.title = info.title;
  if (info.mask & kMiimSubmenu) e.submenu = info.submenu;
  if (info.mask & kMiimBitmap) e.bitmap = info.bitmap;
}

}  // namespace

Error MenuModel::InvalidMenuHandle() {
  static const Error err = Error::New("Invalid menu handle.");
  return err;
}

Error MenuModel::ItemNotFound() {
  static const Error err = Error::New("Menu item ID not found.");
  return err;
}

Handle MenuModel::Create() {
  std::lock_guard lock(mu_);
  Handle h = next_++;
  menus_[h];
  return h;
}

void MenuModel::Destroy(Handle menu) {
  std::lock_guard lock(mu_);
  menus_.erase(menu);
}

Error MenuModel::Insert(Handle menu, uint32_t position, const MenuItemInfo& info) {
  std::lock_guard lock(mu_);
  auto it = menus_.find(menu);
  if (it == menus_.end()) return InvalidMenuHandle();
  Entry e;
  apply(e, info);
  auto& v = it->second;
  v.insert(v.begin() + std::min<size_t>(position, v.size()), std::move(e));
  return {};
}

MenuModel::Entry* MenuModel::find(Handle menu, uint32_t id, int depth) {
  auto it = menus_.find(menu);
  if (it == menus_.end() || depth > 16) return nullptr;
  Entry* fallback = nullptr;
  for (Entry& e : it->second) {
    if (e.submenu) {
      if (Entry* sub = find(e.submenu, id, depth + 1)) return sub;
      if (e.id == id && !fallback) fallback = &e;
    } else if (e.id == id) {
      return &e;
    }
  }
  return fallback;
}

Error MenuModel::Set(Handle menu, uint32_t id, const MenuItemInfo& info) {
  std::lock_guard lock(mu_);
  if (!menus_.contains(menu)) return InvalidMenuHandle();
  Entry* e = find(menu, id, 0);
  if (!e) return ItemNotFound();
  apply(*e, info);
  return {};
}

Error MenuModel::Remove(Handle menu, uint32_t id) {
  std::lock_guard lock(mu_);
  if (!menus_.contains(menu)) return InvalidMenuHandle();
  Entry* e = find(menu, id, 0);
  if (!e) return ItemNotFound();
  for (auto& [h, v] : menus_) {
    if (e >= v.data() && e < v.data() + v.size()) {
      v.erase(v.begin() + (e - v.data()));
      break;
    }
  }
  return {};
}

std::vector<MenuModel::Entry> MenuModel::Entries(Handle menu) const {
  std::lock_guard lock(mu_);
  auto it = menus_.find(menu);
  return it == menus_.end() ? std::vector<Entry>{} : it->second;
}

std::optional<MenuModel::Entry> MenuModel::Find(Handle menu, uint32_t id) const {
  std::lock_guard lock(mu_);
  Entry* e = const_cast<MenuModel*>(this)->find(menu, id, 0);
  return e ? std::optional<Entry>(*e) : std::nullopt;
}

}  // namespace wy::systray
