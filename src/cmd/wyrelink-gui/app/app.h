#pragma once

// The application object of the tray process. It joins its parts: the
// preferences model (state under one lock, saved and published), the daemon
// link (connection loop, ordered commands, edits, login and logout), the tray
// view (the menu controller behind TrayMenu), the window link and the
// autostart switch; and it runs the event loop that joins daemon
// notifications, menu requests, connection changes and requests to show the
// window. Tests drive the parts directly, and the whole through Start with
// fakes of its services.
//
//   auto model = std::make_shared<PrefsModel>(logf, store, bus);
//   App app(logf, model, {tray, dialer, StdLogf()}, {.args = args, .pid = pid});
//   app.Start();   // runs the notification area's message loop on this thread

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/chan.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/task.h"
#include "cmd/wyrelink-gui/app/autostart.h"
#include "cmd/wyrelink-gui/app/daemon_link.h"
#include "cmd/wyrelink-gui/app/prefs_model.h"
#include "cmd/wyrelink-gui/app/window_link.h"
#include "cmd/wyrelink-gui/tray/tray_menu.h"
#include "ipn/notify.h"
#include "types/logger/logger.h"

namespace wy::gui {

// The desktop services the application object uses.
class AppDesktop : public AutostartEntry {
 public:
  virtual void ErrorBox(std::string_view title, std::string_view message) = 0;
  virtual void OpenBrowser(std::string_view address) = 0;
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
  // The process's standard logger, for the lines that are never dropped
  // (the application's log function limits each format); the menu logs
  // here too.
  types::logger::Logf stdlogf;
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
  // model holds the preferences (loaded by Start) and the notification bus.
  App(types::logger::Logf logf, std::shared_ptr<PrefsModel> model, AppServices services, AppOptions options);
  ~App();

  // Loads the preferences, runs the tray and its message loop on this thread.
  Error Start();

 private:
  void onReady();
  void onExit();
  Error runUI();
  Error handleNotify(ipn::Notify n);
  void handleConnected(TrayMenu& menu, bool connected);
  void onTrayEvent(const Context& ctx, const TrayEvent& ev);
  void launchGUI(const Context& ctx);

  types::logger::Logf logf_;
  AppServices services_;
  AppOptions options_;
  std::shared_ptr<PrefsModel> model_;
  // The menu controller, made once by runUI and kept to the end: it outlives
  // the daemon link, whose pending sends may still show a record.
  std::unique_ptr<TrayMenu> trayOwner_;
  std::atomic<TrayMenu*> tray_{nullptr};
  DaemonLink daemon_;
  WindowLink window_;
  Autostart autostart_;
  std::atomic<bool> quitAsked_{false};
  // Background tasks the destructor waits for (tests build and drop many App
  // objects; the program itself never destroys one).
  TaskGroup tasks_;
};

}  // namespace wy::gui
