#pragma once

// The controller behind newTray. Lock order: mut, then the systray item lock,
// then the systray layer's own locks; mut is never taken while waiting for a
// click.

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/executor.h"
#include "base/timer.h"
#include "cmd/wyrelink-gui/tray/tray.h"
#include "systray/systray.h"

namespace wy::gui {

// One menu item made from the network map. Fields other than menu are guarded
// by trayService::mut.
struct deviceItem {
  systray::MenuItem* menu = nullptr;
  const uint8_t* icon = nullptr;  // the picture last given to menu (device items)
  std::string stableID;           // exit nodes only
  std::string title;
  std::string ip;
  bool found = false;
};

class trayService final : public TrayMenu {
 public:
  static constexpr Duration kAnimationInterval = std::chrono::milliseconds(500);
  static constexpr Duration kOpenGUIThrottle = std::chrono::milliseconds(500);

  trayService(systray::Tray& tray, const std::optional<ipn::Prefs>& prefs, TrayDeps deps);
  ~trayService() override;

  void Run(const Context& ctx, ReadyChan ready) override;
  Chan<TrayEvent> Events() override { return events; }
  void SocketConnected(bool connected) override;
  void UpdateState(ipn::State state) override;
  void SetPrefs(const std::optional<ipn::Prefs>& prefs) override;
  void UpdateNetworkMap(std::shared_ptr<const types::netmap::NetworkMap> nm) override;
  void updateUI() override;

  // Waits for the icon refreshes and item clicks handed to the worker so far
  // (tests).
  void WaitTasks() { worker_.Drain(); }

 private:
  // Proof that mut is held: operations that need it take one, and only a
  // scope that locks mut makes one.
  class held {
   public:
    explicit held(std::mutex& mu) : lock_(mu) {}
    held(const held&) = delete;
    held& operator=(const held&) = delete;

   private:
    std::lock_guard<std::mutex> lock_;
  };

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

  // Rendering.
  void updateTrayIcon();
  void startIconRefresh();
  void startTimer(const held& lock);
  void stopTimer(const held& lock);
  static void updateMenuCheck(systray::MenuItem* item, bool checked);
  void runAnimation(const Context& ctx);

  // Clicks.
  void clickLoop(const Context& ctx);
  void onOpenGUI(const Context& ctx, Chan<std::monostate>& throttle);
  Error sendEvent(const Context& ctx, TrayEvent ev);
  Error sendEdit(const Context& ctx, std::shared_ptr<const ipn::MaskedPrefs> edit);

  // Device and exit-node menus.
  void updateThisDevice(const held& lock, const types::netmap::NetworkMap& nm);
  void updateNetworkDevices(const held& lock, const types::netmap::NetworkMap& nm);
  void updateExitNodes(const held& lock, const types::netmap::NetworkMap& nm);
  void updateExitNodeMenuCheck(const held& lock);
  void updateExitNodeID(const Context& ctx, const std::string& id);
  void copyThisDeviceIp();
  void startClickTask(std::function<bool()> onClick, systray::MenuItem* item);
  void setDeviceIcon(const held& lock, deviceItem& item, std::span<const uint8_t> icon);
  bool copyAddress(std::string_view ip, std::string_view title);

  // Menu actions.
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
  std::unique_ptr<TrayDesktop> desktop_;
  Clock& clock_;
  // Ends waits of item clicks when the controller goes.
  Context life_;
  CancelFunc endLife_;
  // Item clicks and icon refreshes, one at a time, on one long-lived thread:
  // nothing here grows with the network.
  Executor worker_{"tray worker"};
};

// The address of the first prefix whose address is IPv4, or "".
std::string firstIpv4String(const std::vector<std::string>& prefixes);

}  // namespace wy::gui
