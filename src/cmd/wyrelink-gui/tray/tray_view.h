#pragma once

// The menu's layout and its rendering of the daemon's state and of the
// preferences: which fixed items show in which state, the titles and marks,
// the notification icon and its connecting animation.

#include <atomic>

#include "base/clock.h"
#include "base/context.h"
#include "base/executor.h"
#include "base/timer.h"
#include "cmd/wyrelink-gui/tray/tray.h"
#include "cmd/wyrelink-gui/tray/tray_lock.h"
#include "ipn/state.h"
#include "systray/systray.h"

namespace wy::gui {

class deviceMenus;

// The fixed items, in the order the menu shows them; set by trayView::Build.
struct menuItems {
  systray::MenuItem* mOpenGUIMenu = nullptr;
  systray::MenuItem* mWyrelinkSocketConnectingMenu = nullptr;
  systray::MenuItem* mLoginMenu = nullptr;
  systray::MenuItem* mConnectMenu = nullptr;
  systray::MenuItem* mDisconnectMenu = nullptr;
  systray::MenuItem* mLoggedUserMenu = nullptr;
  systray::MenuItem* mLoginDifferent = nullptr;
  systray::MenuItem* mLogoutMenu = nullptr;
  systray::MenuItem* mThisDevice = nullptr;
  systray::MenuItem* mNetworkDevicesMenu = nullptr;
  systray::MenuItem* mExitNodeMenu = nullptr;
  systray::MenuItem* mPreferences = nullptr;
  systray::MenuItem* mAdminConsole = nullptr;
  systray::MenuItem* mVersionMenu = nullptr;
  systray::MenuItem* mRunExitNodeMenu = nullptr;
  systray::MenuItem* mAllowLocalNetworkAccessMenu = nullptr;
  systray::MenuItem* mNoneExitNodeMenu = nullptr;
  systray::MenuItem* shieldsUpMenu = nullptr;
  systray::MenuItem* corpDNSMenu = nullptr;
  systray::MenuItem* acceptRoutesMenu = nullptr;
  systray::MenuItem* startupMenu = nullptr;
  systray::MenuItem* unattendedMenu = nullptr;
  systray::MenuItem* mExit = nullptr;
};

class trayView {
 public:
  static constexpr Duration kAnimationInterval = std::chrono::milliseconds(500);

  // The animation's ticker is stopped until a state asks for it. Icon
  // refreshes run on worker; devices sets the exit-node marks.
  trayView(systray::Tray& tray, menuItems& items, trayLock& lock, TrayDesktop& desktop, deviceMenus& devices,
           Executor& worker, Clock& clock);
  ~trayView();

  // Sets the first icon and tooltip and makes the fixed items.
  void Build();

  void SocketConnected(bool connected);
  void UpdateState(ipn::State state);
  void SetPrefs(const std::optional<ipn::Prefs>& prefs);
  // Refreshes the marks and titles from the preferences and the autostart
  // entry.
  void updateUI();
  // Chooses the icon anew on the worker.
  void startIconRefresh();
  // Paints the animation's frames on each tick of a running ticker, until
  // ctx ends.
  void runAnimation(const Context& ctx);

  static void updateMenuCheck(systray::MenuItem* item, bool checked);

 private:
  void updateTrayIcon();
  void startTimer(const trayLock::held& lock);
  void stopTimer(const trayLock::held& lock);

  systray::Tray& tray_;
  menuItems& items_;
  trayLock& lock_;
  TrayDesktop& desktop_;
  deviceMenus& devices_;
  Executor& worker_;
  Ticker animalTicker;
  std::atomic<bool> socketConnected{false};
  // Guarded by mut.
  ipn::State state = ipn::State::NoState;
  bool animating = false;  // whether the ticker was last started, not stopped
};

}  // namespace wy::gui
