#pragma once

// The service "appsvc" that the tray process offers its window process over
// the link: the stream of state notifications, the window's requests (edits,
// login, logout, autostart) and the long poll for focus requests. One is made
// for every window process and never reused.

#include <memory>
#include <mutex>
#include <string>

#include "base/bus.h"
#include "base/chan.h"
#include "base/context.h"
#include "base/error.h"
#include "cmd/wyrelink-gui/app/autostart.h"
#include "cmd/wyrelink-gui/app/daemon_link.h"
#include "cmd/wyrelink-gui/app/prefs_model.h"
#include "cmd/wyrelink-gui/app/window_link.h"
#include "ipn/masked_prefs.h"
#include "pie/pie.h"

namespace wy::gui {

class appsvc;

// The methods of "appsvc" on the link, each taking and giving JSON text.
pie::Service AppsvcMethods(std::shared_ptr<appsvc> svc);

// The JSON form the window process receives: the keys of Notify in their
// order, then "SocketConnected" and "AutoStartup" (null when unset).
std::string AppEventNotifyJSON(const AppEventNotify& ev);

class appsvc {
 public:
  static constexpr size_t kQueueSize = 500;

  // NewAppSvc: the state and its changes come from model, the connection
  // flag and the window's edits, login and logout go to daemon, the focus
  // requests come from window. The parts outlive the service.
  appsvc(PrefsModel& model, DaemonLink& daemon, WindowLink& window, Autostart& autostart);
  ~appsvc();

  // The first call queues the snapshot and subscribes to notifications, in
  // one step under the preferences lock; later calls do nothing.
  Error Start();
  // The oldest queued notification, waiting for one; fails with the service's
  // end ("context canceled").
  // The long polls also give up when call ends (the link stopped reading).
  std::expected<AppEventNotify, Error> WatchNotifications(const Context& call);
  std::expected<gui::GUIControlEvent, Error> WatchGUIControlEvent(const Context& call);
  void UpdateAutostartup(bool on);
  void EditPrefs(const ipn::MaskedPrefs& mp);
  void StartLogin();
  void Logout(bool loginDifferent);

  // The window process has ended: releases waiting polls and publishers and
  // leaves the bus.
  void Clean();

 private:
  // Runs on the publisher's thread with the preferences lock held; waits for
  // room, or drops the notification once the service has ended.
  void notification(const AppEventNotify& ev);

  PrefsModel& model_;
  DaemonLink& daemon_;
  WindowLink& window_;
  Autostart& autostart_;
  Chan<AppEventNotify> notifyQueue_{kQueueSize};
  Context ctx_;
  CancelFunc cancel_;
  std::mutex mu_;  // makes Start and Clean exclusive
  bool started_ = false;
  Subscription sub_;
};

}  // namespace wy::gui
