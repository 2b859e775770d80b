#pragma once

// The application object of the tray process. It joins its parts: the
// preferences model (state under one lock, saved and published), the daemon
// link (connection loop and ordered commands), the tray view (the menu
// controller behind TrayMenu) and the window link; and it runs the event loop
// that joins daemon notifications, menu requests, connection changes and
// requests to show the window.
//
//   App app(logf, store, bus, {tray, dialer}, {.args = args, .pid = pid});
//   app.Start();   // runs the notification area's message loop on this thread

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/task.h"
#include "cmd/wyrelink-gui/app/daemon_link.h"
#include "cmd/wyrelink-gui/app/prefs_model.h"
#include "cmd/wyrelink-gui/app/window_link.h"
#include "cmd/wyrelink-gui/tray/tray_menu.h"
#include "ipn/masked_prefs.h"
#include "ipn/notify.h"
#include "ipn/prefs.h"
#include "ipn/store/store.h"
#include "types/logger/logger.h"

namespace wy::gui {

// The desktop services the application object uses.
class AppDesktop {
 public:
  virtual ~AppDesktop() = default;
  virtual void ErrorBox(std::string_view title, std::string_view message) = 0;
  virtual void OpenBrowser(std::string_view address) = 0;
  virtual Error SetAutostart(bool on) = 0;
  // Whether start at logon is registered for this executable.
  virtual bool AutostartRegistered() = 0;
  // Routes the process's termination signals to ch.
  virtual void NotifySignals(Chan<int> ch) = 0;
  // Ends the process (status 0) after "app exit".
  virtual void Exit() = 0;
};

// The real desktop: message boxes, the browser, the autostart entry, signals
// and process exit.
AppDesktop& RealDesktop();

// Everything the application object talks to outside the process.
struct AppServices {
  TrayHost& tray;
  DaemonDialer& daemon;
  AppDesktop& desktop = RealDesktop();
  // Waits of the reconnect back-off run on this clock.
  Clock& clock = SystemClock();
};

struct AppOptions {
  // The process's command-line arguments after the program name.
  std::vector<std::string> args;
  // The process's id, for the control channel's name.
  uint32_t pid = 0;
  // The program started as the window process ("/gui"); empty: this
  // executable.
  std::string guiProgram;
  // The daemon's notifications and connection changes on their way to the
  // event loop, and the control requests for the window.
  Chan<ipn::Notify> notifications{1};
  Chan<bool> socketConnectedChan{1};
  Chan<GUIControlEvent> guiEventCh{0};
};

class App {
 public:
  App(types::logger::Logf logf, std::shared_ptr<ipn::StateStore> store, std::shared_ptr<NotificationBus> bus,
      AppServices services, AppOptions options);
  ~App();

  // Loads the preferences, runs the tray and its message loop on this thread.
  Error Start();
  // Reads the stored preferences (Start does it first).
  Error loadPrefs() { return model_.Load(); }

  // The window process's view of the state: a snapshot and the changes after
  // it, taken under one lock so that none is missed or seen twice.
  void RunAtLocked(const std::function<void(const PrefsModel::Locked&)>& fn) { model_.RunAtLocked(fn); }
  ipn::Notify GenerateNotifyLocked(const PrefsModel::Locked& l) const {
    return model_.GenerateNotifyLocked(l);
  }
  Subscription Subscribe(std::string_view topic, NotificationBus::Handler handler);
  Error Unsubscribe(Subscription sub);
  std::shared_ptr<const ipn::Prefs> Prefs() const { return model_.Prefs(); }
  std::shared_ptr<const types::netmap::NetworkMap> NetMap() const { return model_.NetMap(); }

  // Preferences and login.
  Error SetPrefs(const ipn::Prefs& p);
  std::pair<ipn::Prefs, bool> EditPrefs(const Context& ctx, const ipn::MaskedPrefs& mp);
  void StartLogin(const Context& ctx);
  void Logout(const Context& ctx, bool loginDifferent);
  bool SocketConnected() const { return daemon_.SocketConnected(); }
  bool AutostartRegistered() { return services_.desktop.AutostartRegistered(); }
  // Whether a login asked for the next login address to be opened.
  bool AuthWaiting() const { return authWaiting_.load(); }

  // Window control.
  Error showGUI(const Context& ctx) { return window_.showGUI(ctx); }
  std::pair<gui::GUIControlEvent, Error> GUIControlEvent(const Context& ctx) {
    return window_.GUIControlEvent(ctx);
  }
  // The next control request, until either context ends (its error then).
  std::expected<gui::GUIControlEvent, Error> WatchGUIControlEvent(const Context& ctx, const Context& call) {
    return window_.WatchGUIControlEvent(ctx, call);
  }

  // Menu requests.
  void onTrayEvent(const Context& ctx, const TrayEvent& ev);
  void SetApplicationAutostartup(bool on);

 private:
  void onReady();
  void onExit();
  Error runUI();
  Error handleNotify(ipn::Notify n);
  void handleConnected(TrayMenu& menu, bool connected);
  void launchGUI(const Context& ctx);

  types::logger::Logf logf_;
  AppServices services_;
  AppOptions options_;
  PrefsModel model_;
  // The menu controller, made once by runUI and kept to the end: it outlives
  // the daemon link, whose pending sends may still show a record.
  std::unique_ptr<TrayMenu> trayOwner_;
  std::atomic<TrayMenu*> tray_{nullptr};
  DaemonLink daemon_;
  WindowLink window_;
  std::atomic<bool> authWaiting_{false};
  std::atomic<bool> quitAsked_{false};
  // Background tasks the destructor waits for (tests build and drop many App
  // objects; the program itself never destroys one).
  TaskGroup tasks_;
};

}  // namespace wy::gui
