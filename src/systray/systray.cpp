#include "systray/systray.h"

#include <algorithm>
#include <atomic>
#include <compare>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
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

// A quick key for icon bytes: their size and a 64-bit hash read eight bytes
// at a time, tens of times faster than the digest. Each device item sets one
// of a few pictures, a thousand items at a time: the digest (which names the
// file) is then worked out once per picture, not once per item.
struct QuickKey {
  size_t size;
  uint64_t hash;
  auto operator<=>(const QuickKey&) const = default;
};

QuickKey quickKey(std::span<const uint8_t> b) {
  uint64_t h = 0xcbf29ce484222325ull ^ b.size();
  size_t i = 0;
  for (; i + 8 <= b.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, b.data() + i, 8);
    h = (h ^ w) * 0x100000001b3ull;
    h ^= h >> 29;
  }
  for (; i < b.size(); i++) h = (h ^ b[i]) * 0x100000001b3ull;
  return {b.size(), h};
}

// A loaded icon, or the step that failed: writing its file or loading it.
struct IconResult {
  Handle icon = 0;
  Error fileErr, loadErr;
};

}  // namespace

// Everything a Tray keeps. Each map has its own lock and no two of them are
// ever held at once; itemLock makes each change of an item and its native
// update one step.
class TrayCore final : public NativeEvents {
 public:
  explicit TrayCore(std::unique_ptr<Native> native) : native_(std::move(native)) {}

  // ---- NativeEvents, on the message-loop thread ----

  void OnMenuCommand(uint32_t id) override {
    std::shared_ptr<MenuItem> item;  // kept while the click is routed, even if removed meanwhile
    {
      std::shared_lock lock(registryLock_);
      auto it = itemRegistry_.find(id);
      if (it != itemRegistry_.end()) item = it->second;
    }
    if (!item) return logError("No menu item with ID %v", id);
    // The command comes from another program (the panel, or anyone who can
    // post to the tray window): it is taken only for what the menu offers now.
    if (!clickable(*item)) return ignoredClick(*item);
    std::shared_ptr<ClickRoute> route;
    {
      std::lock_guard lock(muClickRoutes_);
      if (auto it = clickRoutes_.find(id); it != clickRoutes_.end()) route = it->second;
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

  bool OnIconClick(bool left) override {
    if (left && iconClicked_.TrySend(Click{})) return true;
    native_->ShowMenu();
    return false;
  }

  void OnExit() override { exitCallback_(); }

  // ---- the tray ----

  void Register(std::function<void()> onReady, std::function<void()> onExit) {
    readyCallback_ = onReady ? std::move(onReady) : [] {};
    exitCallback_ = onExit ? std::move(onExit) : [] {};
    if (Error err = native_->Init(*this)) return logError("Unable to init instance: %v", err);
    if (Error err = native_->CreateRootMenu()) return logError("Unable to create menu: %v", err);
    {
      std::unique_lock lock(muSubMenus_);
      subMenus_.insert(0);
    }
    Go("systray onReady", readyCallback_);
  }

  void Loop() {
    if (Error err = native_->Loop()) logError("Error at message loop: %v", err);
  }

  void Quit() {
    if (quitCalled_.exchange(true)) return;
    native_->PostClose();
  }

  MenuItem* NewItem(std::string_view title, std::string_view tooltip, MenuItem* parent, bool checkable,
                    bool checked) {
    uint32_t id = ++nextItemId_;
    std::shared_ptr<MenuItem> item(
        new MenuItem(*this, id, std::string(title), std::string(tooltip), parent, checkable, checked));
    MenuItem* p = item.get();
    {
      std::lock_guard lock(ownedMu_);
      owned_.emplace(id, std::move(item));
    }
    std::lock_guard lock(itemLock);
    update(*p);
    return p;
  }

  void AddSeparator() {
    uint32_t id = ++nextItemId_;
    uint32_t position = addVisible(0, id);
    if (Error err = native_->InsertSeparator(position, id)) {
      removeVisible(0, id);
      logError("Unable to addSeparator: %v", err);
    }
  }

  void SetIcon(std::span<const uint8_t> iconBytes) {
    IconResult r = loadIcon(iconBytes);
    if (r.fileErr) return logError("Unable to write icon data to temp file: %v", r.fileErr);
    if (r.loadErr) return logError("Unable to set icon: %v", r.loadErr);
    if (Error err = native_->SetNotifyIcon(r.icon)) logError("Unable to set icon: %v", err);
  }

  void SetTooltip(std::string_view tooltip) {
    std::u16string tip = Utf8ToUtf16(tooltip);
    if (tip.size() > kMaxTipUnits) tip.resize(kMaxTipUnits);
    if (Error err = native_->SetNotifyTip(tip)) logError("Unable to set tooltip: %v", err);
  }

  Chan<Click>& IconClickedCh() { return iconClicked_; }

  size_t ItemCount() {
    std::lock_guard lock(ownedMu_);
    return owned_.size();
  }

  // ---- items, under itemLock ----

  // Enters the item for clicks and puts it into its menu as it is now.
  void update(MenuItem& m) {
    {
      std::shared_ptr<MenuItem> self;
      {
        std::lock_guard lock(ownedMu_);
        if (auto it = owned_.find(m.id_); it != owned_.end()) self = it->second;
      }
      std::unique_lock lock(registryLock_);
      itemRegistry_[m.id_] = std::move(self);
    }
    show(m);
  }

  // Everything kept for the item, in every map; returns the last owner so
  // that the caller ends the item once it has let go of the item lock.
  std::shared_ptr<MenuItem> remove(MenuItem& m) {
    const uint32_t id = m.id_;
    if (hasSubMenu(id)) {
      logError("Unable to removeMenuItem: %v", Errorf("%s has sub-items", m.stringLocked()));
      return nullptr;
    }
    if (isVisible(m)) hide(m);
    native_->ForgetItem(id);
    {
      std::unique_lock lock(registryLock_);
      itemRegistry_.erase(id);
    }
    {
      std::unique_lock lock(muItemPictures_);
      itemPictures_.erase(id);
    }
    std::shared_ptr<ClickRoute> route;  // its handler ends outside the lock the message loop takes
    {
      std::lock_guard lock(muClickRoutes_);
      if (auto it = clickRoutes_.find(id); it != clickRoutes_.end()) {
        route = std::move(it->second);
        clickRoutes_.erase(it);
      }
    }
    {
      std::lock_guard lock(muIgnoredClicks_);
      ignoredClicks_.erase(id);
    }
    std::lock_guard lock(ownedMu_);
    auto it = owned_.find(id);
    if (it == owned_.end()) return nullptr;
    std::shared_ptr<MenuItem> last = std::move(it->second);
    owned_.erase(it);
    return last;
  }

  // Puts the item into its menu, or changes it there.
  void show(MenuItem& m) {
    if (Error err = addOrUpdateMenuItem(m)) logError("Unable to addOrUpdateMenuItem: %v", err);
  }

  void hide(MenuItem& m) {
    if (Error err = native_->RemoveItem(m.parentId(), m.id_))
      return logError("Unable to hideMenuItem: %v", err);
    removeVisible(m.parentId(), m.id_);
  }

  bool isVisible(const MenuItem& m) {
    std::shared_lock lock(muVisibleItems_);
    auto it = visibleItems_.find(m.parentId());
    return it != visibleItems_.end() && std::binary_search(it->second.begin(), it->second.end(), m.id_);
  }

  void setPicture(MenuItem& m, std::span<const uint8_t> iconBytes) {
    IconResult r = loadIcon(iconBytes);
    if (r.fileErr) return logError("Unable to write icon data to temp file: %v", r.fileErr);
    if (r.loadErr) return logError("Unable to load icon from temp file: %v", r.loadErr);
    auto picture = pictureOf(r.icon);
    if (!picture) return logError("Unable to convert icon to bitmap: %v", picture.error());
    Handle previous = 0;
    {
      std::unique_lock l(muItemPictures_);
      previous = std::exchange(itemPictures_[m.id_], *picture);
    }
    // The entry shows this picture already: nothing to tell the platform.
    if (previous == *picture && isVisible(m)) return;
    show(m);
    // Pictures are shared per icon and live as long as the tray: none is
    // released here.
  }

  void setClickHandler(MenuItem& m, Executor ex, std::function<bool()> handler) {
    std::shared_ptr<ClickRoute> route;
    if (handler) route = std::make_shared<ClickRoute>(std::move(ex), std::move(handler));
    std::lock_guard lock(muClickRoutes_);
    if (route) {
      clickRoutes_[m.id_] = std::move(route);
    } else {
      clickRoutes_.erase(m.id_);
    }
  }

  std::mutex itemLock;

 private:
  // Whether a user could click the item now: it and every menu above it are
  // shown and enabled.
  bool clickable(const MenuItem& m) {
    for (const MenuItem* p = &m; p; p = p->parent_) {
      if (!isVisible(*p) || p->Disabled()) return false;
    }
    return true;
  }

  // Said once per item, so a sender that keeps trying cannot fill the log.
  void ignoredClick(const MenuItem& m) {
    {
      std::lock_guard lock(muIgnoredClicks_);
      if (!ignoredClicks_.insert(m.id_).second) return;
    }
    stdlog::Printf("systray: ignored a click on %s: hidden or disabled", m.String());
  }

  // Adds id to the sorted list of parentId and returns its place there.
  uint32_t addVisible(uint32_t parentId, uint32_t id) {
    std::unique_lock lock(muVisibleItems_);
    auto& v = visibleItems_[parentId];
    auto at = v.insert(std::lower_bound(v.begin(), v.end(), id), id);  // kept sorted: order of creation
    return static_cast<uint32_t>(at - v.begin());
  }

  void removeVisible(uint32_t parentId, uint32_t id) {
    std::unique_lock lock(muVisibleItems_);
    auto& v = visibleItems_[parentId];
    if (auto it = std::lower_bound(v.begin(), v.end(), id); it != v.end() && *it == id) v.erase(it);
  }

  bool hasSubMenu(uint32_t id) {
    std::shared_lock lock(muSubMenus_);
    return subMenus_.contains(id);
  }

  Error addOrUpdateMenuItem(const MenuItem& m) {
    const uint32_t id = m.id_, parentId = m.parentId();
    ItemLook look{m.title_, !m.disabled_, m.checked_, lookup(muItemPictures_, itemPictures_, id).value_or(0)};
    if (hasSubMenu(parentId)) {
      if (isVisible(m) && !native_->UpdateItem(parentId, id, look)) return {};
    } else {
      // The parent opens no menu yet: it gets one, which fails while it is
      // out of its own menu.
      if (Error err = native_->AddSubMenu(parentId)) return err;
      std::unique_lock lock(muSubMenus_);
      subMenus_.insert(parentId);
    }
    uint32_t position = addVisible(parentId, id);
    if (Error err = native_->InsertItem(parentId, position, id, look)) {
      removeVisible(parentId, id);
      return err;
    }
    return {};
  }

  // The platform's icon for the bytes of an .ico file, loaded once per picture.
  IconResult loadIcon(std::span<const uint8_t> bytes) {
    const QuickKey key = quickKey(bytes);
    if (auto h = lookup(muLoadedImages_, quickImages_, key)) return {*h, {}, {}};
    std::string digest = MD5Hex(bytes);
    if (auto h = lookup(muLoadedImages_, loadedImages_, digest)) {
      store(muLoadedImages_, quickImages_, key, *h);
      return {*h, {}, {}};
    }
    std::string dir = native_->IconFileDir();
    std::expected<Handle, Error> h;
    if (dir.empty()) {
      h = native_->LoadIconFromBytes(bytes);
    } else {
      auto path = iconBytesToFilePath(dir, bytes, digest);
      if (!path) return {0, path.error(), {}};
      h = native_->LoadIconFromFile(*path);
    }
    if (!h) return {0, {}, h.error()};
    store(muLoadedImages_, loadedImages_, digest, *h);
    store(muLoadedImages_, quickImages_, key, *h);
    return {*h, {}, {}};
  }

  std::expected<Handle, Error> pictureOf(Handle icon) {
    if (auto b = lookup(muPictures_, pictures_, icon)) return *b;
    auto b = native_->ItemPicture(icon);
    if (!b) return b;
    store(muPictures_, pictures_, icon, *b);
    return *b;
  }

  std::unique_ptr<Native> native_;
  std::atomic<uint32_t> nextItemId_{0};  // items and separators; 0 stands for the root menu

  std::shared_mutex registryLock_;
  std::map<uint32_t, std::shared_ptr<MenuItem>> itemRegistry_;
  std::mutex ownedMu_;
  std::map<uint32_t, std::shared_ptr<MenuItem>> owned_;  // items until removed, or as long as the tray

  std::mutex muIgnoredClicks_;
  std::set<uint32_t> ignoredClicks_;

  Chan<Click> iconClicked_;
  std::function<void()> readyCallback_ = [] {};
  std::function<void()> exitCallback_ = [] {};
  std::atomic<bool> quitCalled_{false};

  std::shared_mutex muLoadedImages_;
  std::map<std::string, Handle> loadedImages_;  // by digest of the picture's bytes
  std::map<QuickKey, Handle> quickImages_;      // the same icons by their quick key
  // One item picture per loaded icon, shared by every item that shows it:
  // the number of pictures is the number of distinct icons, however many
  // items come and go.
  std::shared_mutex muPictures_;
  std::map<Handle, Handle> pictures_;
  std::shared_mutex muItemPictures_;
  std::map<uint32_t, Handle> itemPictures_;
  // The items that open a sub-menu (0: the root menu, once made).
  std::shared_mutex muSubMenus_;
  std::set<uint32_t> subMenus_;
  // Per menu, the items in it now, ascending: an item's place is the order
  // of creation, whatever was hidden and shown in between.
  std::shared_mutex muVisibleItems_;
  std::map<uint32_t, std::vector<uint32_t>> visibleItems_;

  std::mutex muClickRoutes_;  // held for nothing but the lookup: the message loop takes it
  std::map<uint32_t, std::shared_ptr<ClickRoute>> clickRoutes_;
};

MenuItem::MenuItem(TrayCore& tray, uint32_t id, std::string title, std::string tooltip, MenuItem* parent,
                   bool checkable, bool checked)
    : tray_(tray),
      id_(id),
      title_(std::move(title)),
      tooltip_(std::move(tooltip)),
      checked_(checked),
      isCheckable_(checkable),
      parent_(parent) {}

MenuItem* MenuItem::AddSubMenuItem(std::string_view title, std::string_view tooltip) {
  return tray_.NewItem(title, tooltip, this, false, false);
}

MenuItem* MenuItem::AddSubMenuItemCheckbox(std::string_view title, std::string_view tooltip, bool checked) {
  return tray_.NewItem(title, tooltip, this, true, checked);
}

namespace {

// Sets an item's field and updates it, unless the value is the same and the
// item is in its menu already: then nothing would change.
template <class T, class V>
void setField(TrayCore& tray, MenuItem& m, T& field, const V& value, bool visible) {
  if (field == value && visible) return;
  field = value;
  tray.update(m);
}

}  // namespace

void MenuItem::SetTitle(std::string_view title) {
  std::lock_guard lock(tray_.itemLock);
  setField(tray_, *this, title_, title, tray_.isVisible(*this));
}

void MenuItem::SetTooltip(std::string_view tooltip) {
  std::lock_guard lock(tray_.itemLock);
  setField(tray_, *this, tooltip_, tooltip, tray_.isVisible(*this));
}

void MenuItem::Enable() {
  std::lock_guard lock(tray_.itemLock);
  setField(tray_, *this, disabled_, false, tray_.isVisible(*this));
}

void MenuItem::Disable() {
  std::lock_guard lock(tray_.itemLock);
  setField(tray_, *this, disabled_, true, tray_.isVisible(*this));
}

void MenuItem::Check() {
  std::lock_guard lock(tray_.itemLock);
  setField(tray_, *this, checked_, true, tray_.isVisible(*this));
}

void MenuItem::Uncheck() {
  std::lock_guard lock(tray_.itemLock);
  setField(tray_, *this, checked_, false, tray_.isVisible(*this));
}

bool MenuItem::Disabled() const {
  std::lock_guard lock(tray_.itemLock);
  return disabled_;
}

bool MenuItem::Checked() const {
  std::lock_guard lock(tray_.itemLock);
  return checked_;
}

void MenuItem::Hide() {
  std::lock_guard lock(tray_.itemLock);
  tray_.hide(*this);
}

void MenuItem::Show() {
  std::lock_guard lock(tray_.itemLock);
  if (tray_.isVisible(*this)) return;  // in its menu as it is
  tray_.show(*this);
}

void MenuItem::SetIcon(std::span<const uint8_t> iconBytes) {
  std::lock_guard lock(tray_.itemLock);
  tray_.setPicture(*this, iconBytes);
}

bool MenuItem::Shown() const { return tray_.isVisible(*this); }

void MenuItem::Remove() {
  std::shared_ptr<MenuItem> last;  // ends this item after the lock is let go
  std::lock_guard lock(tray_.itemLock);
  last = tray_.remove(*this);
}

void MenuItem::SetClickHandler(Executor ex, std::function<bool()> handler) {
  tray_.setClickHandler(*this, std::move(ex), std::move(handler));
}

void MenuItem::SetTemplateIcon(std::span<const uint8_t>, std::span<const uint8_t> regularIconBytes) {
  SetIcon(regularIconBytes);
}

std::string MenuItem::String() const {
  std::lock_guard lock(tray_.itemLock);
  return stringLocked();
}

std::string MenuItem::stringLocked() const {
  if (parent_) return Sprintf("MenuItem[%d, parent %d, %q]", id_, parent_->id_, title_);
  return Sprintf("MenuItem[%d, %q]", id_, title_);
}

Tray::Tray(std::unique_ptr<Native> native) : core_(std::make_unique<TrayCore>(std::move(native))) {}

Tray::~Tray() = default;

void Tray::Register(std::function<void()> onReady, std::function<void()> onExit) {
  core_->Register(std::move(onReady), std::move(onExit));
}

void Tray::Run(std::function<void()> onReady, std::function<void()> onExit) {
  core_->Register(std::move(onReady), std::move(onExit));
  core_->Loop();
}

void Tray::Quit() { core_->Quit(); }

MenuItem* Tray::AddMenuItem(std::string_view title, std::string_view tooltip) {
  return core_->NewItem(title, tooltip, nullptr, false, false);
}

void Tray::AddSeparator() { core_->AddSeparator(); }

void Tray::SetIcon(std::span<const uint8_t> iconBytes) { core_->SetIcon(iconBytes); }

void Tray::SetTooltip(std::string_view tooltip) { core_->SetTooltip(tooltip); }

Chan<Click>& Tray::IconClickedCh() { return core_->IconClickedCh(); }

size_t Tray::ItemCount() const { return core_->ItemCount(); }

}  // namespace wy::systray
