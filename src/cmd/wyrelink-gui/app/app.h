#pragma once

// The application object of the tray process: owns the preferences, the last
// network map, the daemon connection and the tray menu, and runs the event
// loop that joins daemon notifications, menu clicks, connection changes and
// requests to show the window. Every change the window must see is published
// on the bus under "main:notification".

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/bus.h"
#include "base/chan.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/executor.h"
#include "base/waitgroup.h"
#include "cmd/wyrelink-gui/tray_menu.h"
#include "ipn/backend_client.h"
#include "ipn/masked_prefs.h"
#include "ipn/notify.h"
#include "ipn/prefs.h"
#include "ipn/store/store.h"
#include "net/conn.h"
#include "types/logger/logger.h"
#include "types/netmap/netmap.h"

namespace wy::gui {

inline constexpr std::string_view kNotificationTopic = "main:notification";

// A control request for the window process.
struct GUIControlEvent {
  std::optional<bool> Focus;
  std::optional<bool> Invoked;

  // {"Focus":null,"Invoked":true}: both keys always, null when absent.
  std::string ToJSON() const;
  static std::expected<GUIControlEvent, Error> FromJSON(std::string_view json);
};

// What the window process hears from the tray: a daemon notification, or a
// change of the daemon connection or of autostart.
struct AppEventNotify {
  ipn::Notify Notify;
  std::optional<bool> SocketConnected;
  std::optional<bool> AutoStartup;
};

using NotificationBus = Bus<AppEventNotify>;

// The parts of the outside world the application object talks to; the entry
// fills them with the real ones, tests with their own.
struct AppEnv {
  // Makes the tray menu controller.
  std::function<std::unique_ptr<TrayMenu>(const std::optional<ipn::Prefs>&)> newTray;
  // Runs the notification area: calls onReady on a task of its own and
  // pumps messages until Quit; then calls onExit.
  std::function<void(std::function<void()> onReady, std::function<void()> onExit)> runTray;
  std::function<void()> quitTray;
  // Opens the daemon connection.
  std::function<std::expected<std::unique_ptr<net::Conn>, Error>()> connect;
  // The process's command-line arguments after the program name.
  std::vector<std::string> args;
  // The process's id, for the control channel's name.
  uint32_t pid = 0;
  // Ends the process (status 0) after "app exit".
  std::function<void()> exit;
  // Waits of the reconnect back-off run on this clock.
  Clock* clock = &SystemClock();
  // Where signals arrive; NotifySignals is wired to it by default.
  std::function<void(Chan<int>)> notifySignals;
  // Autostart switch; launcher::CreateLaunchFile by default.
  std::function<Error(bool)> setAutostart;
  // Opens an address in the user's browser; desktop::openBrowser by default.
  std::function<void(std::string_view)> openBrowser;
  // Runs on the connection task between taking the preferences for a
  // connection's start command and sending it; tests land an edit there.
  std::function<void()> beforeStartSent;
};

class App {
 public:
  App(types::logger::Logf logf, std::shared_ptr<ipn::StateStore> store, std::shared_ptr<NotificationBus> bus,
      Chan<ipn::Notify> notifications, Chan<GUIControlEvent> guiEventCh, Chan<bool> socketConnectedChan,
      AppEnv env);
  ~App();

  // Loads the preferences, runs the tray and its message loop on this thread.
  Error Start();

  void RunAtLocked(const std::function<void()>& fn);
  // Caller holds pmut.
  ipn::Notify GenerateNotifyLocked() const;
  Subscription Subscribe(std::string_view topic, NotificationBus::Handler handler);
  Error Unsubscribe(Subscription sub);

  // Preferences and login.
  Error SetPrefs(const ipn::Prefs& p);
  Error SetPrefsLocked(const ipn::Prefs& p);  // caller holds pmut
  std::pair<ipn::Prefs, bool> EditPrefs(const Context& ctx, const ipn::MaskedPrefs& mp);
  void StartLogin(const Context& ctx);
  void Logout(const Context& ctx, bool loginDifferent);
  bool SocketConnected() const { return socketConnected.load(); }

  // Window control.
  Error showGUI(const Context& ctx);
  std::pair<gui::GUIControlEvent, Error> GUIControlEvent(const Context& ctx);
  void launchGUI(const Context& ctx);

  // Menu requests.
  void onTrayEvent(const Context& ctx, const TrayEvent& ev);
  void SetApplicationAutostartup(bool on);

  // Internals, reachable for tests.
  Error loadPrefs();
  Error savePrefsLocked();
  Error runUI();
  void onReady();
  void onExit();
  void runBackendClientBackoff(const Context& ctx);
  Error runBackendClient(const Context& ctx);
  Error pump(const Context& ctx, ipn::BackendClient& bc, net::Conn& conn);
  void notifySocketConnected(bool connected);
  std::shared_ptr<const ipn::Prefs> prefsSnapshot() const;
  std::shared_ptr<const types::netmap::NetworkMap> netmapSnapshot() const;

 private:
  Error handleNotify(ipn::Notify n);
  void handleConnected(TrayMenu& menu, bool connected);
  TrayMenu* trayMenu() const;
  // A background task the destructor waits for (tests build and drop many
  // App objects; the program itself never destroys one).
  void goTracked(std::string name, std::function<void()> fn);
  void publishLocked(const AppEventNotify& ev);
  void runControlListener(const Context& ctx, Chan<std::monostate> openCh);
  void sendPrefsInOrder(uint64_t seq, std::shared_ptr<const ipn::Prefs> p);

 public:
  // Fields as the rest of the program names them.
  types::logger::Logf logf;
  std::shared_ptr<ipn::StateStore> store;
  std::shared_ptr<const ipn::Prefs> prefs;  // replaced as a whole; guarded by pmut
  Chan<ipn::Notify> notifications;
  Chan<gui::GUIControlEvent> guiEventCh;
  std::atomic<std::shared_ptr<ipn::BackendClient>> bc;
  std::unique_ptr<TrayMenu> tray;
  std::shared_ptr<NotificationBus> bus;
  std::atomic<bool> authWaiting{false};
  std::atomic<uint32_t> guiPid{0};
  Chan<bool> socketConnectedChan;
  std::atomic<bool> socketConnected{false};
  mutable std::mutex pmut;
  std::shared_ptr<const types::netmap::NetworkMap> netmap;  // guarded by pmut

 private:
  AppEnv env_;
  std::atomic<bool> quitAsked_{false};
  // Preference commands go out in the order of the edits: each edit takes the
  // next number, and a sender whose record is not newer than one already sent
  // (by a SetPrefs or by a connection's start command) skips. The tray hears
  // of each edit unless a newer one reached it first. Guarded by pmut.
  uint64_t prefsSeq_ = 0;
  uint64_t prefsSent_ = 0;
  uint64_t prefsShown_ = 0;
  WaitGroup tasks_;

  // Daemon sends whose order is decided under pmut but whose writes happen
  // outside it, so that a daemon that stops reading cannot stall everything
  // that needs pmut. A turn is taken under pmut; Run waits for the turns
  // before it. Every turn taken must be run.
  class sendTurns {
   public:
    uint64_t Take();
    void Run(uint64_t turn, const std::function<void()>& send);

   private:
    std::mutex mu_;
    std::condition_variable cv_;
    uint64_t next_ = 0;
    uint64_t serving_ = 0;
  };
  sendTurns turns_;
  // Preference, login and logout commands, one at a time in the order asked.
  Executor sender_{"daemon commands", 1};
};

}  // namespace wy::gui
