#pragma once

// The program's notification-area icon and its popup menu. Items are hidden
// and shown again as the menu changes; items made in numbers (one per device)
// are removed when their device leaves, so a network that keeps changing does
// not grow the menu's memory. Clicks arrive on per-item queues.
//
//   systray::Tray tray(systray::NewNative());
//   tray.Run(onReady, onExit);                 // on the thread that pumps messages
//   auto* item = tray.AddMenuItem("Exit", "");  // once onReady has been called
//   item->ClickedCh.Recv(ctx);                 // one value per click
//
// A click is offered without waiting: a click that nobody is waiting for is
// dropped. Items made in numbers (one per device) take a handler on an
// executor instead (SetClickHandler), with the same rule. A left click on the icon is offered on
// IconClickedCh first and opens the menu only when nobody takes it.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/chan.h"
#include "base/executor.h"
#include "systray/native.h"

namespace wy::systray {

// The value of a click.
struct Click {};

class TrayCore;

class MenuItem {
 public:
  // One value per click, offered without waiting (capacity 0).
  Chan<Click> ClickedCh;

  MenuItem* AddSubMenuItem(std::string_view title, std::string_view tooltip);
  MenuItem* AddSubMenuItemCheckbox(std::string_view title, std::string_view tooltip, bool checked);

  void SetTitle(std::string_view title);
  void SetTooltip(std::string_view tooltip);
  void Enable();
  void Disable();
  void Check();
  void Uncheck();
  bool Disabled() const;
  bool Checked() const;
  void Hide();
  void Show();
  // The small picture beside the item, from the bytes of an .ico file.
  void SetIcon(std::span<const uint8_t> iconBytes);
  // SetIcon with regularIconBytes; the template picture is not used here.
  void SetTemplateIcon(std::span<const uint8_t> templateIconBytes, std::span<const uint8_t> regularIconBytes);

  // Whether the item is in its menu now (shown, and its parent could take it).
  bool Shown() const;

  // Clicks go to handler on ex instead of ClickedCh. A click is taken only
  // while the previous click's handler is not running (queued or busy): one
  // that arrives meanwhile is dropped, as a click on ClickedCh is when nobody
  // waits. Once handler returns false the item stops reacting for good. No
  // thread waits per item, however many items there are. An empty handler
  // drops the route (and what it holds): clicks go to ClickedCh again.
  void SetClickHandler(Executor ex, std::function<bool()> handler);

  // Takes the item out of its menu for good and forgets everything kept for
  // it: its registry entry, click handler, picture and the platform's record.
  // Its identifier is never handed out again, so a click on it that is still
  // on its way is logged as one for an unknown item. The item is gone when
  // this returns: nobody may use the pointer or wait on ClickedCh any more.
  // An item that has had sub-items stays (they point at it); that is logged.
  void Remove();

  // "MenuItem[%d, parent %d, %q]", or "MenuItem[%d, %q]" at the top level.
  std::string String() const;

  uint32_t ID() const { return id_; }

  MenuItem(const MenuItem&) = delete;
  MenuItem& operator=(const MenuItem&) = delete;

 private:
  friend class TrayCore;
  MenuItem(TrayCore& tray, uint32_t id, std::string title, std::string tooltip, MenuItem* parent,
           bool checkable, bool checked);
  uint32_t parentId() const { return parent_ ? parent_->id_ : 0; }
  std::string stringLocked() const;

  TrayCore& tray_;
  const uint32_t id_;
  std::string title_;
  std::string tooltip_;
  bool disabled_ = false;
  bool checked_ = false;
  const bool isCheckable_;
  MenuItem* const parent_;
};

// The icon, its menu and everything they keep: items, identifiers, loaded
// pictures, callbacks. One per process in the program; tests make their own
// on a fake platform.
class Tray {
 public:
  explicit Tray(std::unique_ptr<Native> native);
  // Items handed out and not removed end with the tray.
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  // Installs the callbacks, builds the native objects and runs the message
  // loop on the calling thread until the icon's window ends. onReady runs on a
  // task of its own once the native objects exist; onExit runs on the calling
  // thread when the window is destroyed or the session ends.
  void Run(std::function<void()> onReady, std::function<void()> onExit);
  // The first half of Run: callbacks and native objects, no message loop.
  void Register(std::function<void()> onReady, std::function<void()> onExit);
  // Asks the window to close; only the first call has an effect.
  void Quit();

  MenuItem* AddMenuItem(std::string_view title, std::string_view tooltip);
  void AddSeparator();
  // The notification icon, from the bytes of an .ico file.
  void SetIcon(std::span<const uint8_t> iconBytes);
  // The icon's tooltip, cut to 127 UTF-16 units.
  void SetTooltip(std::string_view tooltip);

  // A left click on the icon, offered without waiting; the menu loop is its
  // only receiver.
  Chan<Click>& IconClickedCh();

  // The items made and not removed, shown or hidden.
  size_t ItemCount() const;

 private:
  std::unique_ptr<TrayCore> core_;
};

}  // namespace wy::systray
