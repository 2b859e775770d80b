#pragma once

// The controller behind newTray, made of parts with their own state: the
// view (layout, and the rendering of the daemon's state and the
// preferences), the device and exit-node menus, and the actions behind the
// clicks. They share the lock mut and the preference copy it guards
// (tray_lock.h).

#include <memory>
#include <optional>

#include "base/context.h"
#include "base/executor.h"
#include "cmd/wyrelink-gui/tray/device_menus.h"
#include "cmd/wyrelink-gui/tray/tray.h"
#include "cmd/wyrelink-gui/tray/tray_actions.h"
#include "cmd/wyrelink-gui/tray/tray_lock.h"
#include "cmd/wyrelink-gui/tray/tray_view.h"
#include "systray/systray.h"

namespace wy::gui {

class trayService final : public TrayMenu {
 public:
  static constexpr Duration kAnimationInterval = trayView::kAnimationInterval;
  static constexpr Duration kOpenGUIThrottle = trayActions::kOpenGUIThrottle;

  trayService(systray::Tray& tray, const std::optional<ipn::Prefs>& prefs, TrayDeps deps);
  ~trayService() override;

  void Run(const Context& ctx, ReadyChan ready) override;
  Chan<TrayEvent> Events() override { return actions_.Events(); }
  void SocketConnected(bool connected) override { view_.SocketConnected(connected); }
  void UpdateState(ipn::State state) override { view_.UpdateState(state); }
  void SetPrefs(const std::optional<ipn::Prefs>& prefs) override { view_.SetPrefs(prefs); }
  void UpdateNetworkMap(std::shared_ptr<const types::netmap::NetworkMap> nm) override {
    devices_.UpdateNetworkMap(std::move(nm));
  }
  void updateUI() override { view_.updateUI(); }

  // Waits for the icon refreshes and item clicks handed to the worker so far
  // (tests).
  void WaitTasks() { worker_.Drain(); }

 private:
  std::unique_ptr<TrayDesktop> desktop_;
  // Ends waits of item clicks when the controller goes.
  Context life_;
  CancelFunc endLife_;
  trayLock lock_;
  menuItems items_;
  // Item clicks and icon refreshes, one at a time, on one long-lived thread:
  // nothing here grows with the network. Closed before the parts go.
  Executor worker_{"tray worker"};
  deviceMenus devices_;
  trayView view_;
  trayActions actions_;
};

}  // namespace wy::gui
