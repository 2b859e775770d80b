#pragma once

// The menu parts that follow the network map: this device's addresses, the
// other devices and the exit nodes. Items are never destroyed; unused ones are
// hidden and reused or left hidden.

#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/executor.h"
#include "cmd/wyrelink-gui/tray/tray.h"
#include "cmd/wyrelink-gui/tray/tray_lock.h"
#include "cmd/wyrelink-gui/tray/tray_view.h"
#include "systray/systray.h"
#include "types/logger/logger.h"
#include "types/netmap/netmap.h"

namespace wy::gui {

// One menu item made from the network map. Fields other than menu are guarded
// by mut.
struct deviceItem {
  systray::MenuItem* menu = nullptr;
  const uint8_t* icon = nullptr;  // the picture last given to menu (device items)
  std::string stableID;           // exit nodes only
  std::string title;
  std::string ip;
  bool found = false;
};

class deviceMenus {
 public:
  // Item clicks run on worker; a click on an exit-node item calls choose with
  // the node's stable ID.
  deviceMenus(const menuItems& items, trayLock& lock, TrayDesktop& desktop, Executor& worker,
              types::logger::Logf logf, std::function<void(const std::string& stableID)> choose);

  // Takes mut for the whole update.
  void UpdateNetworkMap(std::shared_ptr<const types::netmap::NetworkMap> nm);
  // Checks the exit node the preferences name, or "None".
  void updateExitNodeMenuCheck(const trayLock::held& lock);
  // Copies this device's first IPv4 address, with a notification.
  void copyThisDeviceIp();

 private:
  void updateThisDevice(const trayLock::held& lock, const types::netmap::NetworkMap& nm);
  void updateNetworkDevices(const trayLock::held& lock, const types::netmap::NetworkMap& nm);
  void updateExitNodes(const trayLock::held& lock, const types::netmap::NetworkMap& nm);
  void startClickTask(std::function<bool()> onClick, systray::MenuItem* item);
  void setDeviceIcon(const trayLock::held& lock, deviceItem& item, std::span<const uint8_t> icon);
  bool copyAddress(std::string_view ip, std::string_view title);
  // What read gives, read under mut: click handlers copy an item's fields
  // and use the copies outside the lock.
  template <class F>
  auto locked(F read) {
    trayLock::held lock(lock_);
    return read();
  }

  const menuItems& items_;
  trayLock& lock_;
  TrayDesktop& desktop_;
  Executor& worker_;
  types::logger::Logf logf_;
  std::function<void(const std::string&)> choose_;
  // Guarded by mut.
  std::string myIP, hostname;
  std::vector<std::shared_ptr<deviceItem>> myIpMenus, exitNodesMenu;
  std::map<std::string, std::shared_ptr<deviceItem>> peers;
};

// The address of the first prefix whose address is IPv4, or "".
std::string firstIpv4String(const std::vector<std::string>& prefixes);

}  // namespace wy::gui
