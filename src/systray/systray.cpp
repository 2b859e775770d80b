#include "systray/systray.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "base/fmt.h"
#include "base/os.h"
#include "base/stdlog.h"
#include "base/strings.h"
#include "base/task.h"
#include "paths/paths.h"
#include "systray/md5.h"
#include "systray/native.h"

namespace wy::systray {

namespace {

constexpr std::string_view kIconFilePrefix = "systray_temp_icon_";
constexpr size_t kMaxTipUnits = 127;  // the 128-unit tip field keeps its terminating zero
constexpr uint32_t kItemMask = kMiimFtype | kMiimString | kMiimId | kMiimState;  // 0x143
constexpr uint32_t kSeparatorMask = kMiimFtype | kMiimId | kMiimState;           // 0x103

template <class... A>
void logError(std::string_view format, const A&... args) {
  stdlog::Output("ERROR systray: " + Sprintf(format, args...));
}

// Everything the package keeps; replaced whole by ResetForTest. Each map has
// its own lock and no two of them are ever held at once.
struct State {
  std::atomic<uint32_t> nextItemId{0};

  std::shared_mutex registryLock;
  std::map<uint32_t, MenuItem*> itemRegistry;
  std::mutex ownedMu;
  std::vector<std::unique_ptr<MenuItem>> owned;  // items live as long as the package

  Chan<Click> iconClicked;
  std::function<void()> readyCallback = [] {};
  std::function<void()> exitCallback = [] {};
  std::atomic<bool> quitCalled{false};

  std::unique_ptr<Native> native;
  State* previous = nullptr;  // kept alive by ResetForTest: items handed out earlier stay valid

  std::shared_mutex muLoadedImages;
  std::map<std::string, Handle> loadedImages;
  std::shared_mutex muMenus;
  std::map<uint32_t, Handle> menus;
  std::shared_mutex muMenuOf;
  std::map<uint32_t, Handle> menuOf;
  std::shared_mutex muMenuItemIcons;
  std::map<uint32_t, Handle> menuItemIcons;
  std::shared_mutex muVisibleItems;
  std::map<uint32_t, std::vector<uint32_t>> visibleItems;
};

State* state() {
  static State* s = new State;  // never destroyed: the message loop may outlive main
  return s;
}
State* g = state();

// Makes each change of an item and its native update one step.
std::mutex itemLock;

Native& native() {
  if (!g->native) g->native = NewNative();
  return *g->native;
}

template <class K, class V>
std::optional<V> lookup(std::shared_mutex& mu, const std::map<K, V>& m, const K& k) {
  std::shared_lock lock(mu);
  auto it = m.find(k);
  if (it == m.end()) return std::nullopt;
  return it->second;
}

template <class K, class V>
void store(std::shared_mutex& mu, std::map<K, V>& m, const K& k, V v) {
  std::unique_lock lock(mu);
  m[k] = std::move(v);
}

// Adds id to the sorted list of parentId and returns its place there.
uint32_t addVisible(uint32_t parentId, uint32_t id) {
  std::unique_lock lock(g->muVisibleItems);
  auto& v = g->visibleItems[parentId];
  v.push_back(id);
  std::sort(v.begin(), v.end());
  return static_cast<uint32_t>(std::find(v.begin(), v.end(), id) - v.begin());
}

void removeVisible(uint32_t parentId, uint32_t id) {
  std::unique_lock lock(g->muVisibleItems);
  auto& v = g->visibleItems[parentId];
  if (auto it = std::find(v.begin(), v.end(), id); it != v.end()) v.erase(it);
}

bool isVisible(uint32_t parentId, uint32_t id) {
  std::shared_lock lock(g->muVisibleItems);
  auto it = g->visibleItems.find(parentId);
  return it != g->visibleItems.end() &&
         std::find(it->second.begin(), it->second.end(), id) != it->second.end();
}

// Gives item id a sub-menu. Fails while the item is in no menu.
std::expected<Handle, Error> convertToSubMenu(uint32_t id) {
  auto menu = native().CreateMenu();
  if (!menu) return menu;
  MenuItemInfo info;
  info.mask = kMiimSubmenu;
  info.submenu = *menu;
  Handle container = lookup(g->muMenuOf, g->menuOf, id).value_or(0);
  if (Error err = native().SetItemInfo(container, id, info)) {
    native().DestroyMenu(*menu);
    return std::unexpected(err);
  }
  store(g->muMenus, g->menus, id, *menu);
  return *menu;
}

Error addOrUpdateMenuItem(uint32_t id, uint32_t parentId, const std::string& title, bool disabled,
                          bool checked) {
  MenuItemInfo info;
  info.mask = kItemMask;
  info.type = kMftString;
  info.id = id;
  info.title = title;
  if (disabled) info.state |= kMfsDisabled;
  if (checked) info.state |= kMfsChecked;
  if (auto bmp = lookup(g->muMenuItemIcons, g->menuItemIcons, id)) {
    info.mask |= kMiimBitmap;
    info.bitmap = *bmp;
  }

  Handle parentMenu;
  if (auto m = lookup(g->muMenus, g->menus, parentId)) {
    parentMenu = *m;
    if (isVisible(parentId, id) && !native().SetItemInfo(parentMenu, id, info)) return {};
  } else {
    auto created = convertToSubMenu(parentId);
    if (!created) return created.error();
    parentMenu = *created;
  }

  if (auto sub = lookup(g->muMenus, g->menus, id)) {
    info.mask |= kMiimSubmenu;
    info.submenu = *sub;
  }
  uint32_t position = addVisible(parentId, id);
  if (Error err = native().InsertItem(parentMenu, position, info)) {
    removeVisible(parentId, id);
    return err;
  }
  store(g->muMenuOf, g->menuOf, id, parentMenu);
  return {};
}

Error hideMenuItem(uint32_t id, uint32_t parentId) {
  Handle menu = lookup(g->muMenus, g->menus, parentId).value_or(0);
  if (Error err = native().RemoveItem(menu, id)) return err;
  removeVisible(parentId, id);
  return {};
}

void addSeparatorMenuItem(uint32_t id) {
  MenuItemInfo info;
  info.mask = kSeparatorMask;
  info.type = kMftSeparator;
  info.id = id;
  Handle root = lookup(g->muMenus, g->menus, uint32_t{0}).value_or(0);
  uint32_t position = addVisible(0, id);
  if (Error err = native().InsertItem(root, position, info)) {
    removeVisible(0, id);
    logError("Unable to addSeparator: %v", err);
    return;
  }
  store(g->muMenuOf, g->menuOf, id, root);
}

// The file named after the bytes' digest in the temporary folder; written only
// when it is not there yet, so equal bytes always give one file.
std::expected<std::string, Error> iconBytesToFilePath(std::span<const uint8_t> bytes) {
  namespace fs = std::filesystem;
  std::string dir = paths::TempDir();
  std::string path = dir;
  if (!path.empty() && path.back() != '/' &&
      path.back() != static_cast<char>(fs::path::preferred_separator)) {
    path += static_cast<char>(fs::path::preferred_separator);
  }
  path += kIconFilePrefix;
  path += MD5Hex(bytes);
  fs::path p(std::u8string(path.begin(), path.end()));
  std::error_code ec;
  if (fs::exists(p, ec)) return path;
  {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    out.close();
    if (!out) return std::unexpected(PathError("open", path, LastSysError()));
  }
  fs::permissions(p, fs::perms(0644), ec);
  return path;
}

std::expected<Handle, Error> loadIconFrom(const std::string& path) {
  if (auto h = lookup(g->muLoadedImages, g->loadedImages, path)) return *h;
  auto h = native().LoadIconFromFile(path);
  if (!h) return h;
  store(g->muLoadedImages, g->loadedImages, path, *h);
  return *h;
}

MenuItem* newItem(std::string_view title, std::string_view tooltip, MenuItem* parent, bool checkable,
                  bool checked) {
  uint32_t id = ++g->nextItemId;
  auto item =
      std::make_unique<MenuItem>(id, std::string(title), std::string(tooltip), parent, checkable, checked);
  MenuItem* p = item.get();
  std::lock_guard lock(g->ownedMu);
  g->owned.push_back(std::move(item));
  return p;
}

}  // namespace

struct ItemAccess {
  static uint32_t parentId(const MenuItem& m) { return m.parent_ ? m.parent_->id_ : 0; }
  static void update(MenuItem& m) { m.update(); }
};

MenuItem::MenuItem(uint32_t id, std::string title, std::string tooltip, MenuItem* parent, bool checkable,
                   bool checked)
    : id_(id),
      title_(std::move(title)),
      tooltip_(std::move(tooltip)),
      checked_(checked),
      isCheckable_(checkable),
      parent_(parent) {}

void MenuItem::update() {
  {
    std::unique_lock lock(g->registryLock);
    g->itemRegistry[id_] = this;
  }
  if (Error err = addOrUpdateMenuItem(id_, ItemAccess::parentId(*this), title_, disabled_, checked_)) {
    logError("Unable to addOrUpdateMenuItem: %v", err);
  }
}

MenuItem* MenuItem::AddSubMenuItem(std::string_view title, std::string_view tooltip) {
  MenuItem* child = newItem(title, tooltip, this, false, false);
  std::lock_guard lock(itemLock);
  child->update();
  return child;
}

MenuItem* MenuItem::AddSubMenuItemCheckbox(std::string_view title, std::string_view tooltip, bool checked) {
  MenuItem* child = newItem(title, tooltip, this, true, checked);
  std::lock_guard lock(itemLock);
  child->update();
  return child;
}

void MenuItem::SetTitle(std::string_view title) {
  std::lock_guard lock(itemLock);
  title_ = title;
  update();
}

void MenuItem::SetTooltip(std::string_view tooltip) {
  std::lock_guard lock(itemLock);
  tooltip_ = tooltip;
  update();
}

void MenuItem::Enable() {
  std::lock_guard lock(itemLock);
  disabled_ = false;
  update();
}

void MenuItem::Disable() {
  std::lock_guard lock(itemLock);
  disabled_ = true;
  update();
}

void MenuItem::Check() {
  std::lock_guard lock(itemLock);
  checked_ = true;
  update();
}

void MenuItem::Uncheck() {
  std::lock_guard lock(itemLock);
  checked_ = false;
  update();
}

bool MenuItem::Disabled() const {
  std::lock_guard lock(itemLock);
  return disabled_;
}

bool MenuItem::Checked() const {
  std::lock_guard lock(itemLock);
  return checked_;
}

void MenuItem::Hide() {
  std::lock_guard lock(itemLock);
  if (Error err = hideMenuItem(id_, ItemAccess::parentId(*this))) logError("Unable to hideMenuItem: %v", err);
}

void MenuItem::Show() {
  std::lock_guard lock(itemLock);
  if (Error err = addOrUpdateMenuItem(id_, ItemAccess::parentId(*this), title_, disabled_, checked_)) {
    logError("Unable to addOrUpdateMenuItem: %v", err);
  }
}

void MenuItem::SetIcon(std::span<const uint8_t> iconBytes) {
  std::lock_guard lock(itemLock);
  auto path = iconBytesToFilePath(iconBytes);
  if (!path) return logError("Unable to write icon data to temp file: %v", path.error());
  auto icon = loadIconFrom(*path);
  if (!icon) return logError("Unable to load icon from temp file: %v", icon.error());
  auto bitmap = native().IconToBitmap(*icon);
  if (!bitmap) return logError("Unable to convert icon to bitmap: %v", bitmap.error());
  Handle previous = 0;
  {
    std::unique_lock l(g->muMenuItemIcons);
    previous = std::exchange(g->menuItemIcons[id_], *bitmap);
  }
  if (Error err = addOrUpdateMenuItem(id_, ItemAccess::parentId(*this), title_, disabled_, checked_)) {
    // The entry may still show the previous bitmap: keep it.
    return logError("Unable to addOrUpdateMenuItem: %v", err);
  }
  if (previous && previous != *bitmap) native().DeleteBitmap(previous);
}

void MenuItem::SetTemplateIcon(std::span<const uint8_t>, std::span<const uint8_t> regularIconBytes) {
  SetIcon(regularIconBytes);
}

std::string MenuItem::String() const {
  std::lock_guard lock(itemLock);
  if (parent_) return Sprintf("MenuItem[%d, parent %d, %q]", id_, parent_->id_, title_);
  return Sprintf("MenuItem[%d, %q]", id_, title_);
}

void Register(std::function<void()> onReady, std::function<void()> onExit) {
  g->readyCallback = onReady ? std::move(onReady) : [] {};
  g->exitCallback = onExit ? std::move(onExit) : [] {};
  if (Error err = native().Init()) return logError("Unable to init instance: %v", err);
  auto root = native().CreatePopupMenu();
  if (!root) return logError("Unable to create menu: %v", root.error());
  store(g->muMenus, g->menus, uint32_t{0}, *root);
  Go("systray onReady", g->readyCallback);
}

void Run(std::function<void()> onReady, std::function<void()> onExit) {
  Register(std::move(onReady), std::move(onExit));
  if (Error err = native().Loop()) logError("Error at message loop: %v", err);
}

void Quit() {
  if (g->quitCalled.exchange(true)) return;
  native().PostClose();
}

MenuItem* AddMenuItem(std::string_view title, std::string_view tooltip) {
  MenuItem* item = newItem(title, tooltip, nullptr, false, false);
  std::lock_guard lock(itemLock);
  ItemAccess::update(*item);
  return item;
}

void AddSeparator() { addSeparatorMenuItem(++g->nextItemId); }

void SetIcon(std::span<const uint8_t> iconBytes) {
  auto path = iconBytesToFilePath(iconBytes);
  if (!path) return logError("Unable to write icon data to temp file: %v", path.error());
  auto icon = loadIconFrom(*path);
  if (!icon) return logError("Unable to set icon: %v", icon.error());
  if (Error err = native().SetNotifyIcon(*icon)) logError("Unable to set icon: %v", err);
}

void SetTooltip(std::string_view tooltip) {
  std::u16string tip = Utf8ToUtf16(tooltip);
  if (tip.size() > kMaxTipUnits) tip.resize(kMaxTipUnits);
  if (Error err = native().SetNotifyTip(tip)) logError("Unable to set tooltip: %v", err);
}

Chan<Click>& IconClickedCh() { return g->iconClicked; }

namespace detail {

void OnMenuCommand(uint32_t id) {
  MenuItem* item = nullptr;
  {
    std::shared_lock lock(g->registryLock);
    auto it = g->itemRegistry.find(id);
    if (it != g->itemRegistry.end()) item = it->second;
  }
  if (!item) return logError("No menu item with ID %v", id);
  item->ClickedCh.TrySend(Click{});
}

bool OnIconClick(bool left) {
  if (left && g->iconClicked.TrySend(Click{})) return true;
  native().ShowMenu(lookup(g->muMenus, g->menus, uint32_t{0}).value_or(0));
  return false;
}

void OnExit() { g->exitCallback(); }

void ResetForTest(std::unique_ptr<Native> n) {
  auto* fresh = new State;
  fresh->previous = g;
  fresh->native = std::move(n);
  g = fresh;
}

Handle MenuHandleOf(uint32_t id) { return lookup(g->muMenus, g->menus, id).value_or(0); }

}  // namespace detail

}  // namespace wy::systray
