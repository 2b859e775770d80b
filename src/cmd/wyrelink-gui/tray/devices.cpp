// The menu parts that follow the network map: this device's addresses, the
// other devices and the exit nodes. Address and exit-node items are hidden and
// reused; a device that leaves takes its item with it, since devices come and
// go without end and a device that returns gets a new item anyway.

#include <algorithm>
#include <map>
#include <vector>

#include "base/select.h"
#include "base/stdlog.h"
#include "base/task.h"
#include "cmd/wyrelink-gui/icons/icons.h"
#include "cmd/wyrelink-gui/lang/lang.h"
#include "cmd/wyrelink-gui/tray/tray_service.h"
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

void trayService::UpdateNetworkMap(std::shared_ptr<const NetworkMap> nm) {
  if (!nm) return;
  held lock(mut);
  updateThisDevice(lock, *nm);
  updateNetworkDevices(lock, *nm);
  updateExitNodes(lock, *nm);
}

void trayService::startClickTask(std::function<bool()> onClick, systray::MenuItem* item) {
  item->SetClickHandler(worker_, std::move(onClick));
}

void trayService::setDeviceIcon(const held&, deviceItem& item, std::span<const uint8_t> icon) {
  // The icons are the program's own constants: the same address is the same
  // picture. An unchanged map then costs no hashing and no platform call.
  if (item.icon == icon.data() && item.menu->Shown()) return;
  item.menu->SetIcon(icon);
  item.icon = icon.data();
}

bool trayService::copyAddress(std::string_view ip, std::string_view title) {
  if (desktop_->SetClipboard(ip)) return false;
  desktop_->Notify(title, Textf("Copy the IP address (%s) to the Clipboard", ip));
  return true;
}

void trayService::updateThisDevice(const held&, const NetworkMap& nm) {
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
      item->menu = mThisDevice->AddSubMenuItem(a, "");
      item->ip = a;
      myIpMenus.push_back(item);
      startClickTask(
          [this, item] {
            std::string ip;
            {
              held lock(mut);
              ip = item->ip;
            }
            copyAddress(ip, Text("This device"));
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
    mThisDevice->SetTitle(Textf("This device: %s (%s)", hostname, myIP));
  }
}

void trayService::updateNetworkDevices(const held& lock, const NetworkMap& nm) {
  for (auto& [name, item] : peers) item->found = false;
  for (const auto& node : nm.Peers) {
    const std::string& name = node.ComputedName;
    auto it = peers.find(name);
    if (it != peers.end()) {
      it->second->found = true;
    } else {
      auto item = std::make_shared<deviceItem>();
      item->menu = mNetworkDevicesMenu->AddSubMenuItem(name, name);
      item->title = name;
      item->ip = firstIpv4String(node.Addresses);
      item->found = true;
      it = peers.emplace(name, item).first;
      startClickTask(
          [this, item] {
            std::string ip, title;
            {
              held lock(mut);
              ip = item->ip;
              title = item->title;
            }
            if (Error err = desktop_->SetClipboard(ip)) {
              desktop_->Notify(Text("Wyrelink"), err.Message());
              return false;  // this item stops reacting
            }
            desktop_->Notify(title, Textf("Copy the IP address (%s) to the Clipboard", ip));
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
    mNetworkDevicesMenu->Show();
  } else {
    mNetworkDevicesMenu->Hide();
  }
}

void trayService::updateExitNodes(const held& lock, const NetworkMap& nm) {
  std::map<std::string, size_t> lookup;
  for (size_t i = 0; i < exitNodesMenu.size(); ++i) {
    lookup.emplace(exitNodesMenu[i]->stableID, i);
    exitNodesMenu[i]->found = false;
  }
  std::vector<const knotcfg::Node*> added;
  for (const auto& node : nm.Peers) {
    if (!offersExitNode(node)) continue;
    stdlog::Printf("offer exit node: %s %v", node.ComputedName,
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
      item->menu = mExitNodeMenu->AddSubMenuItemCheckbox(title, title, true);
      item->stableID = node->StableID;
      item->title = title;
      item->ip = firstIpv4String(node->Addresses);
      item->found = true;
      exitNodesMenu.push_back(item);
      startClickTask(
          [this, item] {
            std::string id;
            {
              held lock(mut);
              id = item->stableID;
              stdlog::Printf("selected exit node: %s %s %s", item->stableID, item->title, item->ip);
            }
            updateExitNodeID(life_, id);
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

void trayService::updateExitNodeMenuCheck(const held&) {
  const std::string noID, noIP;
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
    mNoneExitNodeMenu->Check();
  } else {
    mNoneExitNodeMenu->Uncheck();
  }
}

void trayService::updateExitNodeID(const Context& ctx, const std::string& id) {
  {
    held lock(mut);
    if (prefs) prefs->ExitNodeID = id;
    updateExitNodeMenuCheck(lock);
  }
  auto edit = std::make_shared<ipn::MaskedPrefs>();
  edit->Prefs.ExitNodeID = id;
  edit->ExitNodeIDSet = true;
  sendEdit(ctx, std::move(edit));
  startIconRefresh();
}

void trayService::copyThisDeviceIp() {
  // Held until the notification is handed over, so the address shown is the
  // one copied.
  held lock(mut);
  if (!myIP.empty()) copyAddress(myIP, Text("This device"));
}

}  // namespace wy::gui
