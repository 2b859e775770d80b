// The menu parts that follow the network map: this device's addresses, the
// other devices and the exit nodes. Address and exit-node items are hidden and
// reused; a device that leaves takes its item with it, since devices come and
// go without end and a device that returns gets a new item anyway.

#include "cmd/wyrelink-gui/tray/device_menus.h"

#include <algorithm>
#include <map>
#include <vector>

#include "cmd/wyrelink-gui/icons/icons.h"
#include "cmd/wyrelink-gui/lang/lang.h"
#include "ipn/netaddr.h"
#include "types/knotcfg/knotcfg.h"

namespace wy::gui {

using lang::Text;
using lang::Textf;
using types::netmap::NetworkMap;

namespace {

// The address of a prefix without its bit count, canonical when it parses.
std::string prefixAddr(std::string_view prefix) {
  std::string_view a = knotcfg::PrefixAddr(prefix);
  return ipn::ParseIP(a).value_or(std::string(a));
}

bool isIPv4(std::string_view addr) { return addr.find(':') == std::string_view::npos && ipn::ParseIP(addr); }

bool offersExitNode(const knotcfg::Node& n) {
  return std::any_of(n.AllowedIPs.begin(), n.AllowedIPs.end(), [](const std::string& p) {
    auto c = ipn::ParsePrefix(p);
    return c && knotcfg::IsExitRoute(*c);
  });
}

// The item of lookup with the lowest position: which one is reused does not
// matter, but a fixed choice keeps menus the same from run to run.
std::map<std::string, size_t>::iterator anyOf(std::map<std::string, size_t>& lookup) {
  return std::min_element(lookup.begin(), lookup.end(),
                          [](const auto& a, const auto& b) { return a.second < b.second; });
}

}  // namespace

std::string firstIpv4String(const std::vector<std::string>& prefixes) {
  for (const auto& p : prefixes) {
    std::string a = prefixAddr(p);
    if (isIPv4(a)) return a;
  }
  return "";
}

deviceMenus::deviceMenus(const menuItems& items, trayLock& lock, TrayDesktop& desktop, Executor& worker,
                         types::logger::Logf logf, std::function<void(const std::string&)> choose)
    : items_(items),
      lock_(lock),
      desktop_(desktop),
      worker_(worker),
      logf_(std::move(logf)),
      choose_(std::move(choose)) {}

void deviceMenus::UpdateNetworkMap(std::shared_ptr<const NetworkMap> nm) {
  if (!nm) return;
  trayLock::held lock(lock_);
  updateThisDevice(lock, *nm);
  updateNetworkDevices(lock, *nm);
  updateExitNodes(lock, *nm);
}

void deviceMenus::startClickTask(std::function<bool()> onClick, systray::MenuItem* item) {
  item->SetClickHandler(worker_, std::move(onClick));
}

void deviceMenus::setDeviceIcon(const trayLock::held&, deviceItem& item, std::span<const uint8_t> icon) {
  // The icons are the program's own constants: the same address is the same
  // picture. An unchanged map then costs no hashing and no platform call.
  if (item.icon == icon.data() && item.menu->Shown()) return;
  item.menu->SetIcon(icon);
  item.icon = icon.data();
}

bool deviceMenus::copyAddress(std::string_view ip, std::string_view title) {
  if (desktop_.SetClipboard(ip)) return false;
  desktop_.Notify(title, Textf("Copy the IP address (%s) to the Clipboard", ip));
  return true;
}

void deviceMenus::updateThisDevice(const trayLock::held&, const NetworkMap& nm) {
  std::string host = nm.SelfNode ? nm.SelfNode->ComputedName : "";
  std::map<std::string, size_t> lookup;
  for (size_t i = 0; i < myIpMenus.size(); ++i) lookup.emplace(myIpMenus[i]->ip, i);

  std::string address;
  bool haveAddress = false;
  std::vector<std::string> added;
  for (const auto& prefix : nm.Addresses) {
    std::string a = prefixAddr(prefix);
    if (!haveAddress && isIPv4(a)) {
      address = std::move(a);
      haveAddress = true;
    } else if (auto it = lookup.find(a); it != lookup.end()) {
      // Shown again: it may have been hidden by an earlier map, or made while
      // "This device" was out of the menu.
      myIpMenus[it->second]->menu->Show();
      lookup.erase(it);
    } else {
      added.push_back(std::move(a));
    }
  }
  for (auto& a : added) {
    if (lookup.empty()) {
      auto item = std::make_shared<deviceItem>();
      item->menu = items_.mThisDevice->AddSubMenuItem(a, "");
      item->ip = a;
      myIpMenus.push_back(item);
      startClickTask(
          [this, item] {
            copyAddress(locked([&] { return item->ip; }), Text("This device"));
            return true;  // a failed copy waits for the next click
          },
          item->menu);
    } else {
      auto it = anyOf(lookup);
      deviceItem& item = *myIpMenus[it->second];
      item.ip = a;
      item.menu->SetTitle(a);
      item.menu->Show();
      lookup.erase(it);
    }
  }
  for (auto& [ip, i] : lookup) myIpMenus[i]->menu->Hide();

  if (address != myIP || host != hostname) {
    myIP = address;
    hostname = host;
    items_.mThisDevice->SetTitle(Textf("This device: %s (%s)", hostname, myIP));
  }
}

void deviceMenus::updateNetworkDevices(const trayLock::held& lock, const NetworkMap& nm) {
  // The sub-menu is shown before its items are made: an item made while its
  // parent is out of the menu cannot enter it, and the first map would
  // otherwise leave the list empty until the next one.
  if (!nm.Peers.empty()) items_.mNetworkDevicesMenu->Show();
  for (auto& [name, item] : peers) item->found = false;
  for (const auto& node : nm.Peers) {
    const std::string& name = node.ComputedName;
    auto it = peers.find(name);
    if (it != peers.end()) {
      it->second->found = true;
    } else {
      auto item = std::make_shared<deviceItem>();
      item->menu = items_.mNetworkDevicesMenu->AddSubMenuItem(name, name);
      item->title = name;
      item->ip = firstIpv4String(node.Addresses);
      item->found = true;
      it = peers.emplace(name, item).first;
      startClickTask(
          [this, item] {
            auto [ip, title] = locked([&] { return std::pair(item->ip, item->title); });
            if (Error err = desktop_.SetClipboard(ip)) {
              desktop_.Notify(Text("Wyrelink"), err.Message());
              return false;  // this item stops reacting
            }
            desktop_.Notify(title, Textf("Copy the IP address (%s) to the Clipboard", ip));
            return true;
          },
          item->menu);
    }
    const bool shared = static_cast<int64_t>(node.Sharer) > 0;
    if (node.Online.value_or(false)) {
      setDeviceIcon(lock, *it->second, shared ? icons::iconSharedOnline : icons::iconPeerOnline);
    } else {
      setDeviceIcon(lock, *it->second, shared ? icons::iconSharedOffline : icons::iconPeerOffline);
    }
  }
  for (auto it = peers.begin(); it != peers.end();) {
    if (it->second->found) {
      ++it;
      continue;
    }
    // A device that comes back gets a new item, after all older ones: this
    // one, its handler and its record are never needed again.
    it->second->menu->Remove();
    it->second->menu = nullptr;
    it = peers.erase(it);
  }
  if (!nm.Peers.empty()) {
    items_.mNetworkDevicesMenu->Show();
  } else {
    items_.mNetworkDevicesMenu->Hide();
  }
}

void deviceMenus::updateExitNodes(const trayLock::held& lock, const NetworkMap& nm) {
  std::map<std::string, size_t> lookup;
  for (size_t i = 0; i < exitNodesMenu.size(); ++i) {
    lookup.emplace(exitNodesMenu[i]->stableID, i);
    exitNodesMenu[i]->found = false;
  }
  std::vector<const knotcfg::Node*> added;
  for (const auto& node : nm.Peers) {
    if (!offersExitNode(node)) continue;
    logf_("offer exit node: %s %v", node.ComputedName,
          static_cast<const std::vector<std::string>&>(node.Addresses));
    std::string title = knotcfg::SanitizeHostname(node.ComputedName);
    auto it = lookup.find(node.StableID);
    if (it == lookup.end()) {
      added.push_back(&node);
      continue;
    }
    deviceItem& item = *exitNodesMenu[it->second];
    item.found = true;
    if (item.title != title) item.menu->SetTitle(title);  // item.title keeps the name it was made with
    item.menu->Show();
    lookup.erase(it);
  }
  for (const knotcfg::Node* node : added) {
    std::string title = knotcfg::SanitizeHostname(node->ComputedName);
    if (lookup.empty()) {
      auto item = std::make_shared<deviceItem>();
      item->menu = items_.mExitNodeMenu->AddSubMenuItemCheckbox(title, title, true);
      item->stableID = node->StableID;
      item->title = title;
      item->ip = firstIpv4String(node->Addresses);
      item->found = true;
      exitNodesMenu.push_back(item);
      startClickTask(
          [this, item] {
            std::string id = locked([&] {
              logf_("selected exit node: %s %s %s", item->stableID, item->title, item->ip);
              return item->stableID;
            });
            choose_(id);
            return true;
          },
          item->menu);
    } else {
      auto it = anyOf(lookup);
      deviceItem& item = *exitNodesMenu[it->second];
      item.found = true;
      item.stableID = node->StableID;
      item.menu->SetTitle(title);
      item.ip = firstIpv4String(node->Addresses);
      item.title = title;
      item.menu->Show();
      lookup.erase(it);
    }
  }
  for (auto& [id, i] : lookup) exitNodesMenu[i]->menu->Hide();
  updateExitNodeMenuCheck(lock);
}

void deviceMenus::updateExitNodeMenuCheck(const trayLock::held& lock) {
  const std::string noID, noIP;
  const auto& prefs = lock.prefs();
  const std::string& exitID = prefs ? prefs->ExitNodeID : noID;
  const std::string& exitIP = prefs ? prefs->ExitNodeIP : noIP;
  for (auto& item : exitNodesMenu) {
    if (!item->found) continue;
    bool want = (!exitID.empty() && item->stableID == exitID) || (!exitIP.empty() && item->ip == exitIP);
    if (item->menu->Checked() == want) continue;
    if (want) {
      item->menu->Check();
    } else {
      item->menu->Uncheck();
    }
  }
  if (exitID.empty()) {
    items_.mNoneExitNodeMenu->Check();
  } else {
    items_.mNoneExitNodeMenu->Uncheck();
  }
}

void deviceMenus::copyThisDeviceIp() {
  // Held until the notification is handed over, so the address shown is the
  // one copied.
  trayLock::held lock(lock_);
  if (!myIP.empty()) copyAddress(myIP, Text("This device"));
}

}  // namespace wy::gui
