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

// Where an item's clicks go when it has a handler.
struct ClickRoute {
  Executor ex;
  std::function<bool()> handler;
  std::atomic<bool> busy{false};   // a click is queued or being handled
  std::atomic<bool> ended{false};  // the handler asked for no more clicks
};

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
  std::map<std::string, Handle> loadedImages;  // by digest of the picture's bytes
  // One bitmap per loaded icon, shared by every item that shows the picture:
  // the number of bitmaps is the number of distinct pictures, however many
  // items come and go.
  std::shared_mutex muBitmaps;
  std::map<Handle, Handle> bitmaps;
  std::shared_mutex muMenus;
  std::map<uint32_t, Handle> menus;
  std::shared_mutex muMenuOf;
  std::map<uint32_t, Handle> menuOf;
  std::shared_mutex muMenuItemIcons;
  std::map<uint32_t, Handle> menuItemIcons;
  std::shared_mutex muVisibleItems;
  std::map<uint32_t, std::vector<uint32_t>> visibleItems;

  std::mutex muClickRoutes;  // held for nothing but the lookup: the message loop takes it
  std::map<uint32_t, std::shared_ptr<ClickRoute>> clickRoutes;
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
  auto at = v.insert(std::lower_bound(v.begin(), v.end(), id), id);  // kept sorted: order of creation
  return static_cast<uint32_t>(at - v.begin());
}

void removeVisible(uint32_t parentId, uint32_t id) {
  std::unique_lock lock(g->muVisibleItems);
  auto& v = g->visibleItems[parentId];
  if (auto it = std::lower_bound(v.begin(), v.end(), id); it != v.end() && *it == id) v.erase(it);
}

bool isVisible(uint32_t parentId, uint32_t id) {
  std::shared_lock lock(g->muVisibleItems);
  auto it = g->visibleItems.find(parentId);
  return it != g->visibleItems.end() && std::binary_search(it->second.begin(), it->second.end(), id);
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

// The file named after the digest in the platform's icon folder; written
// only when it is not there yet, so equal bytes always give one file.
std::expected<std::string, Error> iconBytesToFilePath(const std::string& dir, std::span<const uint8_t> bytes,
                                                      const std::string& digest) {
  namespace fs = std::filesystem;
  std::string path = dir;
  if (!path.empty() && path.back() != '/' &&
      path.back() != static_cast<char>(fs::path::preferred_separator)) {
    path += static_cast<char>(fs::path::preferred_separator);
  }
  path += kIconFilePrefix;
  path += digest;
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

// A loaded icon, or the step that failed: writing its file or loading it.
struct IconResult {
  Handle icon = 0;
  Error fileErr, loadErr;
};

// The platform's icon for the bytes of an .ico file, loaded once per picture.
IconResult loadIcon(std::span<const uint8_t> bytes) {
  std::string digest = MD5Hex(bytes);
  if (auto h = lookup(g->muLoadedImages, g->loadedImages, digest)) return {*h, {}, {}};
  std::string dir = native().IconFileDir();
  std::expected<Handle, Error> h;
  if (dir.empty()) {
    h = native().LoadIconFromBytes(bytes);
  } else {
    auto path = iconBytesToFilePath(dir, bytes, digest);
    if (!path) return {0, path.error(), {}};
    h = native().LoadIconFromFile(*path);
  }
  if (!h) return {0, {}, h.error()};
  store(g->muLoadedImages, g->loadedImages, digest, *h);
  return {*h, {}, {}};
}

std::expected<Handle, Error> bitmapOf(Handle icon) {
  if (auto b = lookup(g->muBitmaps, g->bitmaps, icon)) return *b;
  auto b = native().IconToBitmap(icon);
  if (!b) return b;
  store(g->muBitmaps, g->bitmaps, icon, *b);
  return *b;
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
  if (title_ == title && isVisible(ItemAccess::parentId(*this), id_)) return;  // nothing would change
  title_ = title;
  update();
}

void MenuItem::SetTooltip(std::string_view tooltip) {
  std::lock_guard lock(itemLock);
  if (tooltip_ == tooltip && isVisible(ItemAccess::parentId(*this), id_)) return;  // nothing would change
  tooltip_ = tooltip;
  update();
}

void MenuItem::Enable() {
  std::lock_guard lock(itemLock);
  if (disabled_ == false && isVisible(ItemAccess::parentId(*this), id_)) return;  // nothing would change
  disabled_ = false;
  update();
}

void MenuItem::Disable() {
  std::lock_guard lock(itemLock);
  if (disabled_ == true && isVisible(ItemAccess::parentId(*this), id_)) return;  // nothing would change
  disabled_ = true;
  update();
}

void MenuItem::Check() {
  std::lock_guard lock(itemLock);
  if (checked_ == true && isVisible(ItemAccess::parentId(*this), id_)) return;  // nothing would change
  checked_ = true;
  update();
}

void MenuItem::Uncheck() {
  std::lock_guard lock(itemLock);
  if (checked_ == false && isVisible(ItemAccess::parentId(*this), id_)) return;  // nothing would change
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
  if (isVisible(ItemAccess::parentId(*this), id_)) return;  // in its menu as it is
  if (Error err = addOrUpdateMenuItem(id_, ItemAccess::parentId(*this), title_, disabled_, checked_)) {
    logError("Unable to addOrUpdateMenuItem: %v", err);
  }
}

void MenuItem::SetIcon(std::span<const uint8_t> iconBytes) {
  std::lock_guard lock(itemLock);
  IconResult r = loadIcon(iconBytes);
  if (r.fileErr) return logError("Unable to write icon data to temp file: %v", r.fileErr);
  if (r.loadErr) return logError("Unable to load icon from temp file: %v", r.loadErr);
  auto bitmap = bitmapOf(r.icon);
  if (!bitmap) return logError("Unable to convert icon to bitmap: %v", bitmap.error());
  const uint32_t parentId = ItemAccess::parentId(*this);
  Handle previous = 0;
  {
    std::unique_lock l(g->muMenuItemIcons);
    previous = std::exchange(g->menuItemIcons[id_], *bitmap);
  }
  // The entry shows this picture already: nothing to tell the platform.
  if (previous == *bitmap && isVisible(parentId, id_)) return;
  if (Error err = addOrUpdateMenuItem(id_, parentId, title_, disabled_, checked_)) {
    logError("Unable to addOrUpdateMenuItem: %v", err);
  }
  // Bitmaps are shared per picture and live as long as the program: none is
  // released here.
}

bool MenuItem::Shown() const { return isVisible(ItemAccess::parentId(*this), id_); }

void MenuItem::SetClickHandler(Executor ex, std::function<bool()> handler) {
  std::shared_ptr<ClickRoute> route;
  if (handler) route = std::make_shared<ClickRoute>(std::move(ex), std::move(handler));
  std::lock_guard lock(g->muClickRoutes);
  if (route) {
    g->clickRoutes[id_] = std::move(route);
  } else {
    g->clickRoutes.erase(id_);
  }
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
  IconResult r = loadIcon(iconBytes);
  if (r.fileErr) return logError("Unable to write icon data to temp file: %v", r.fileErr);
  if (r.loadErr) return logError("Unable to set icon: %v", r.loadErr);
  if (Error err = native().SetNotifyIcon(r.icon)) logError("Unable to set icon: %v", err);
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
  std::shared_ptr<ClickRoute> route;
  {
    std::lock_guard lock(g->muClickRoutes);
    if (auto it = g->clickRoutes.find(id); it != g->clickRoutes.end()) route = it->second;
  }
  if (!route) {
    item->ClickedCh.TrySend(Click{});
    return;
  }
  if (route->ended.load() || route->busy.exchange(true)) return;  // dropped
  bool posted = route->ex.Post([route] {
    if (!route->handler()) route->ended = true;
    route->busy = false;
  });
  if (!posted) route->busy = false;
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
