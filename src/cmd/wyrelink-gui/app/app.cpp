#include "cmd/wyrelink-gui/app.h"

#include <nlohmann/json.hpp>

#include "base/exit.h"
#include "base/os.h"
#include "base/select.h"
#include "base/signal.h"
#include "base/stdlog.h"
#include "base/task.h"
#include "base/waitgroup.h"
#include "cmd/wyrelink-gui/lang/lang.h"
#include "cmd/wyrelink-gui/launcher/launcher.h"
#include "fifo/fifo.h"
#include "ipn/settings.h"
#include "util/desktop/desktop.h"
#include "version/version.h"

namespace wy::gui {

namespace {

constexpr std::string_view kVersionMismatchMarker = "Version mismatch! ";
constexpr std::string_view kVersionMismatchTitle = "版本不匹配";
constexpr std::string_view kVersionMismatchText = "当前程序不符合预期的版本号，请重新重新安装\n\n";
constexpr std::string_view kFifoPrefix = "wyrelink-main-event-";

nlohmann::json optBool(const std::optional<bool>& b) {
  return b ? nlohmann::json(*b) : nlohmann::json(nullptr);
}

}  // namespace

std::string GUIControlEvent::ToJSON() const {
  nlohmann::ordered_json j;
  j["Focus"] = optBool(Focus);
  j["Invoked"] = optBool(Invoked);
  return j.dump();
}

std::expected<GUIControlEvent, Error> GUIControlEvent::FromJSON(std::string_view json) {
  nlohmann::json j = nlohmann::json::parse(json, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::unexpected(Errorf("invalid control event %q", json));
  GUIControlEvent ev;
  for (auto [key, field] : {std::pair{"Focus", &ev.Focus}, std::pair{"Invoked", &ev.Invoked}}) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) continue;
    if (!it->is_boolean()) return std::unexpected(Errorf("invalid control event %q", json));
    *field = it->get<bool>();
  }
  return ev;
}

App::App(types::logger::Logf logf_, std::shared_ptr<ipn::StateStore> store_,
         std::shared_ptr<NotificationBus> bus_, Chan<ipn::Notify> notifications_,
         Chan<gui::GUIControlEvent> guiEventCh_, Chan<bool> socketConnectedChan_, AppEnv env)
    : logf(std::move(logf_)),
      store(std::move(store_)),
      notifications(std::move(notifications_)),
      guiEventCh(std::move(guiEventCh_)),
      bus(std::move(bus_)),
      socketConnectedChan(std::move(socketConnectedChan_)),
      env_(std::move(env)) {
  if (!env_.notifySignals) env_.notifySignals = NotifySignals;
  if (!env_.setAutostart) env_.setAutostart = launcher::CreateLaunchFile;
  if (!env_.openBrowser) env_.openBrowser = [](std::string_view a) { util::desktop::openBrowser(a); };
  if (!env_.exit) env_.exit = [] { Exit(0); };
}

App::~App() {
  tasks_.Wait();
  sender_.Close();
}

void App::goTracked(std::string name, std::function<void()> fn) {
  tasks_.Add(1);
  Go(std::move(name), [this, fn = std::move(fn)] {
    fn();
    tasks_.Done();
  });
}

Error App::Start() {
  if (Error err = loadPrefs()) {
    util::desktop::ErrorBox(lang::Text("Error"), lang::Text(err.Message()));
    return err;
  }
  // The tray window and its message loop live on this, the main, thread.
  env_.runTray([this] { onReady(); }, [this] { onExit(); });
  return {};
}

void App::onReady() {
  stdlog::Printf("setup tray");
  if (Error err = runUI()) {
    std::string text = err.Message();
    if (size_t at = text.find(kVersionMismatchMarker); at != std::string::npos) {
      util::desktop::ErrorBox(kVersionMismatchTitle, std::string(kVersionMismatchText) +
                                                         text.substr(at + kVersionMismatchMarker.size()));
      env_.openBrowser(ipn::settings::kProductHomePage);
    } else {
      util::desktop::ErrorBox(lang::Text("Error"), text);
    }
  }
  if (!quitAsked_.exchange(true) && env_.quitTray) env_.quitTray();
}

void App::onExit() {
  stdlog::Printf("app exit");
  env_.exit();
}

void App::RunAtLocked(const std::function<void()>& fn) {
  std::lock_guard l(pmut);
  fn();
}

ipn::Notify App::GenerateNotifyLocked() const {
  ipn::Notify n;
  n.Version = version::Long();
  n.Prefs = prefs ? prefs->Clone() : ipn::Prefs{};
  n.NetMap = netmap;
  return n;
}

Subscription App::Subscribe(std::string_view topic, NotificationBus::Handler handler) {
  return bus->Subscribe(std::string(topic), std::move(handler));
}

Error App::Unsubscribe(Subscription sub) { return bus->Unsubscribe(sub); }

void App::publishLocked(const AppEventNotify& ev) { bus->Publish(std::string(kNotificationTopic), ev); }

std::shared_ptr<const ipn::Prefs> App::prefsSnapshot() const {
  std::lock_guard l(pmut);
  return prefs;
}

std::shared_ptr<const types::netmap::NetworkMap> App::netmapSnapshot() const {
  std::lock_guard l(pmut);
  return netmap;
}

TrayMenu* App::trayMenu() const {
  std::lock_guard l(pmut);
  return tray.get();
}

Error App::runUI() {
  ReadyChan ready;
  {
    std::lock_guard l(pmut);
    tray = env_.newTray(prefs ? std::optional<ipn::Prefs>(*prefs) : std::nullopt);
  }
  TrayMenu* menu = tray.get();

  auto [ctx, cancel] = WithCancel(Background());
  WaitGroup wg;
  // Every return cancels first, then waits for the menu task and the
  // listener's watcher.
  struct Ending {
    CancelFunc& cancel;
    WaitGroup& wg;
    ~Ending() {
      cancel();
      wg.Wait();
    }
  } ending{cancel, wg};

  Chan<int> signals(1);
  env_.notifySignals(signals);
  goTracked("signal watcher", [ctx, signals, cancel] {
    std::optional<int> sig;
    if (Select(RecvCase(signals, &sig), DoneCase(ctx)) == 0 && sig) {
      stdlog::Printf("Received signal %d", *sig);
      cancel();
    }
  });

  wg.Add(1);
  Go("tray menu", [menu, ctx, ready, &wg] {
    menu->Run(ctx, ready);
    wg.Done();
  });

  goTracked("runBackendClientBackoff", [this, ctx] { runBackendClientBackoff(ctx); });

  if (auto r = ready.Recv(ctx); !r && !Is(r.error(), ErrChanClosed)) return {};

  Chan<std::monostate> openCh;  // capacity 0: each request is handed over
  wg.Add(1);
  Go("fifo listener watcher", [ctx, &wg] {
    ctx.Done().Wait();
    wg.Done();
  });
  runControlListener(ctx, openCh);

  bool startup = false;
  for (const std::string& a : env_.args) startup = startup || a == "-startup";
  if (!startup) {
    Go("first show", [ctx, openCh]() mutable { (void)openCh.Send(ctx, std::monostate{}); });
  }

  Chan<TrayEvent> trayEvents = menu->Events();
  for (;;) {
    std::optional<ipn::Notify> n;
    std::optional<TrayEvent> ev;
    std::optional<bool> connected;
    std::optional<std::monostate> open;
    switch (Select(RecvCase(notifications, &n), RecvCase(trayEvents, &ev),
                   RecvCase(socketConnectedChan, &connected), RecvCase(openCh, &open), DoneCase(ctx))) {
      case 0:
        if (!n) break;
        // The connection state is reported before the connection's first
        // notification; apply it first, or the menu would draw a running
        // state as still connecting.
        if (auto c = socketConnectedChan.TryRecv()) handleConnected(*menu, *c);
        if (Error err = handleNotify(*n)) return err;
        break;
      case 1:
        if (!ev) break;
        onTrayEvent(ctx, *ev);
        if (ev->ExitSet) return {};
        break;
      case 2:
        if (connected) handleConnected(*menu, *connected);
        break;
      case 3:
        goTracked("launchGUI", [this, ctx] { launchGUI(ctx); });
        break;
      default:
        return {};
    }
  }
}

void App::handleConnected(TrayMenu& menu, bool connected) {
  menu.SocketConnected(connected);
  std::lock_guard l(pmut);
  AppEventNotify e;
  e.SocketConnected = connected;
  publishLocked(e);
}

Error App::handleNotify(ipn::Notify n) {
  stdlog::Printf("notifications: %v", n);
  if (n.ErrMessage) return Error::New(*n.ErrMessage);
  TrayMenu* menu = trayMenu();
  if (n.State && menu) menu->UpdateState(*n.State);
  if (n.BrowseToURL && authWaiting.exchange(false)) env_.openBrowser(*n.BrowseToURL);
  if (n.Prefs) {
    stdlog::Printf("notifications Prefs: %s", n.Prefs->Pretty());
    std::lock_guard l(pmut);
    (void)SetPrefsLocked(*n.Prefs);
    if (menu) menu->SetPrefs(prefs ? std::optional<ipn::Prefs>(*prefs) : std::nullopt);
  }
  if (n.NetMap) {
    // This device's private key is neither kept nor passed on.
    if (!n.NetMap->PrivateKey.IsZero()) {
      auto nm = std::make_shared<types::netmap::NetworkMap>(*n.NetMap);
      nm->PrivateKey = {};
      n.NetMap = std::move(nm);
    }
    {
      std::lock_guard l(pmut);
      netmap = n.NetMap;
    }
    if (menu) menu->UpdateNetworkMap(n.NetMap);
  }
  const bool hadMap = n.NetMap != nullptr;
  {
    std::lock_guard l(pmut);
    publishLocked(AppEventNotify{std::move(n), std::nullopt, std::nullopt});
  }
  if (hadMap) ReleaseFreeMemory();  // the previous map and its message are gone now
  return {};
}

void App::runControlListener(const Context& ctx, Chan<std::monostate> openCh) {
  std::string name = std::string(kFifoPrefix) + std::to_string(env_.pid);
  // The listener outlives nothing it does not own: it may stay blocked waiting
  // for a writer until the process ends.
  Go("fifo listener", [name, ctx, openCh, logf = logf]() mutable {
    fifo::fifoGetEventLoop(
        name,
        [&](const std::string& json) {
          auto ev = gui::GUIControlEvent::FromJSON(json);
          if (!ev) {
            // JSON, but not a control event: logged like text that is no JSON.
            logf("fifoServer fifoGetEvent %s err: %v", name, ev.error());
            return false;
          }
          if (!ev->Invoked.value_or(false)) return false;
          return static_cast<bool>(openCh.Send(ctx, std::monostate{}));
        },
        logf);
  });
}

Error App::showGUI(const Context&) {
  gui::GUIControlEvent ev;
  ev.Focus = true;
  if (!guiEventCh.TrySend(ev)) stdlog::Printf("send gui control event error: not watcher");
  return {};
}

std::pair<gui::GUIControlEvent, Error> App::GUIControlEvent(const Context& ctx) {
  auto r = guiEventCh.Recv(ctx);
  if (!r) return {gui::GUIControlEvent{}, r.error()};
  return {*r, Error{}};
}

void App::launchGUI(const Context&) {
  stdlog::Printf("launchGUI: no window process is available in this build");
}

void App::onTrayEvent(const Context& ctx, const TrayEvent& ev) {
  stdlog::Printf("onTrayEvent %#v\n", ev);
  if (ev.MaskedPrefs) {
    stdlog::Printf("onTrayEvent maskedPrefs: %s", ev.MaskedPrefs->Pretty());
    EditPrefs(Background(), *ev.MaskedPrefs);
  }
  if (ev.OpenGUI) goTracked("launchGUI", [this, ctx] { launchGUI(ctx); });
  if (ev.Login) StartLogin(ctx);
  if (ev.AutostartupSet) SetApplicationAutostartup(ev.Autostartup);
  if (ev.LogoutSet) {
    Logout(ctx, false);
  } else if (ev.LoginDifferent) {
    Logout(ctx, true);
  }
}

void App::SetApplicationAutostartup(bool on) {
  if (Error err = env_.setAutostart(on)) {
    logf("SetApplicationAutostartup %t %s", on, err);
    return;
  }
  {
    std::lock_guard l(pmut);
    AppEventNotify e;
    e.AutoStartup = on;
    publishLocked(e);
  }
  if (TrayMenu* menu = trayMenu()) menu->updateUI();
}

}  // namespace wy::gui
