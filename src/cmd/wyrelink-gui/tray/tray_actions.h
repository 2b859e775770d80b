#pragma once

// What the menu's clicks do: the click loop that routes them, the requests
// sent to the application object as TrayEvents, and the preference switches
// with their confirmations. Handlers run one at a time on the click loop's
// task (exit-node choices on the worker).

#include <string>

#include "base/chan.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "cmd/wyrelink-gui/tray/device_menus.h"
#include "cmd/wyrelink-gui/tray/tray.h"
#include "cmd/wyrelink-gui/tray/tray_lock.h"
#include "cmd/wyrelink-gui/tray/tray_view.h"
#include "ipn/masked_prefs.h"
#include "systray/systray.h"
#include "types/logger/logger.h"

namespace wy::gui {

class trayActions {
 public:
  static constexpr Duration kOpenGUIThrottle = std::chrono::milliseconds(500);

  trayActions(systray::Tray& tray, const menuItems& items, trayLock& lock, TrayDesktop& desktop,
              trayView& view, deviceMenus& devices, Clock& clock, types::logger::Logf logf);

  // Requests for the application object (capacity 10).
  Chan<TrayEvent> Events() { return events; }
  // Serves clicks until ctx ends.
  void clickLoop(const Context& ctx);
  // Chooses the exit node with this stable ID ("" for none) and tells the
  // application object.
  void updateExitNodeID(const Context& ctx, const std::string& id);

 private:
  void onOpenGUI(const Context& ctx, Chan<std::monostate>& throttle);
  Error sendEvent(const Context& ctx, TrayEvent ev);
  Error sendEdit(const Context& ctx, std::shared_ptr<const ipn::MaskedPrefs> edit);

  void onLoginMenuClicked(const Context& ctx);
  void onConnectMenuClicked(const Context& ctx);
  void onDisconnectMenuClicked(const Context& ctx);
  void onShieldUpMenuClicked(const Context& ctx);
  void onRunExitNodeMenuClicked(const Context& ctx);
  void onStartupMenuClicked(const Context& ctx);
  void onUnattendedMenuClicked(const Context& ctx);
  void openAdminConsole();
  // A preference set from the menu: field becomes value in the tray's copy,
  // then the edit is sent, then mark (if any) shows checked.
  template <class T>
  void switchPref(const Context& ctx, T ipn::Prefs::*field, bool ipn::MaskedPrefs::*set, T value,
                  systray::MenuItem* mark = nullptr, bool checked = false);
  // A switch whose mark is the preference itself: the click turns it over.
  void flipPref(const Context& ctx, systray::MenuItem* item, bool ipn::Prefs::*field,
                bool ipn::MaskedPrefs::*set);

  systray::Tray& tray_;
  const menuItems& items_;
  trayLock& lock_;
  TrayDesktop& desktop_;
  trayView& view_;
  deviceMenus& devices_;
  Clock& clock_;
  types::logger::Logf logf_;
  Chan<TrayEvent> events{10};
};

}  // namespace wy::gui
