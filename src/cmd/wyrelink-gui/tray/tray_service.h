#pragma once

// The controller behind newTray, open to its own sources and tests. Lock
// order: mut, then the systray item lock, then the systray layer's own locks;
// mut is never taken while waiting for a click.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/timer.h"
#include "base/waitgroup.h"
#include "cmd/wyrelink-gui/tray/tray.h"
#include "systray/systray.h"

namespace wy::gui {

// One menu item made from the network map. Fields other than menu are guarded
// by trayService::mut.
struct deviceItem {
  systray::MenuItem* menu = nullptr;
  std::string stableID;  // exit nodes only
  std::string title;
  std::string ip;
  bool found = false;
};

class trayService final : public TrayMenu {
 public:
  static constexpr Duration kAnimationInterval = std::chrono::milliseconds(500);
  static constexpr Duration kOpenGUIThrottle = std::chrono::milliseconds(500);

  trayService(const std::optional<ipn::Prefs>& prefs, TrayDeps deps);
  ~trayService() override;

  void Run(const Context& ctx, ReadyChan ready) override;
  Chan<TrayEvent> Events() override { return events; }
  void SocketConnected(bool connected) override;
  void UpdateState(ipn::State state) override;
  void SetPrefs(const std::optional<ipn::Prefs>& prefs) override;
  void UpdateNetworkMap(std::shared_ptr<const types::netmap::NetworkMap> nm) override;
  void updateUI() override;

  // Waits for the icon refreshes started so far (tests).
  void WaitTasks() { iconTasks_.Wait(); }

  // The fixed items, set by Run before it closes the readiness queue.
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

  Ticker animalTicker;
  Chan<TrayEvent> events{10};
  std::atomic<bool> socketConnected{false};

  std::mutex mut;
  // Guarded by mut.
  std::optional<ipn::Prefs> prefs;
  ipn::State state = ipn::State::NoState;
  bool animating = false;  // whether the ticker was last started, not stopped
  std::string myIP, hostname;
  std::vector<std::shared_ptr<deviceItem>> myIpMenus, exitNodesMenu;
  std::map<std::string, std::shared_ptr<deviceItem>> peers;

 private:
  // Rendering.
  void updateTrayIcon();
  void startIconRefresh();
  void startTimerLocked();
  void stopTimerLocked();
  static void updateMenuCheck(systray::MenuItem* item, bool checked);
  void runAnimation(const Context& ctx);

  // Clicks.
  void clickLoop(const Context& ctx);
  void onOpenGUI(const Context& ctx, Chan<std::monostate>& throttle);
  Error sendEvent(const Context& ctx, TrayEvent ev);
  Error sendEdit(const Context& ctx, ipn::MaskedPrefs edit);

  // Device and exit-node menus.
  void updateThisDeviceLocked(const types::netmap::NetworkMap& nm);
  void updateNetworkDevicesLocked(const types::netmap::NetworkMap& nm);
  void updateExitNodesLocked(const types::netmap::NetworkMap& nm);
  void updateExitNodeMenuCheckLocked();
  void updateExitNodeID(const Context& ctx, const std::string& id);
  void copyThisDeviceIp();
  void startClickTask(std::function<bool()> onClick, systray::MenuItem* item);
  bool copyAddress(std::string_view ip, std::string_view title);

  // Menu actions.
  void onLoginMenuClicked(const Context& ctx);
  void onConnectMenuClicked(const Context& ctx);
  void onDisconnectMenuClicked(const Context& ctx);
  void onShieldUpMenuClicked(const Context& ctx);
  void onCorpDNSMenuClicked(const Context& ctx);
  void onAcceptRoutesMenuClicked(const Context& ctx);
  void onmAllowLocalNetworkAccessMenuClicked(const Context& ctx);
  void onRunExitNodeMenuClicked(const Context& ctx);
  void onStartupMenuClicked(const Context& ctx);
  void onUnattendedMenuClicked(const Context& ctx);
  void openAdminConsole();

  TrayDeps deps_;
  // Ends the item click tasks when the controller goes (they otherwise live
  // as long as the process).
  Context life_;
  CancelFunc endLife_;
  WaitGroup iconTasks_, clickTasks_;
};

// The address of the first prefix whose address is IPv4, or "".
std::string firstIpv4String(const std::vector<std::string>& prefixes);

}  // namespace wy::gui
