#include "cmd/wyrelink-gui/app/app.h"

#include "base/exit.h"
#include "base/os.h"
#include "base/select.h"
#include "base/signal.h"
#include "base/task.h"
#include "cmd/wyrelink-gui/app/appsvc.h"
#include "cmd/wyrelink-gui/lang/lang.h"
#include "cmd/wyrelink-gui/launcher/launcher.h"
#include "ipn/settings.h"
#include "paths/paths.h"
#include "util/desktop/desktop.h"

namespace wy::gui {

namespace {

constexpr std::string_view kVersionMismatchMarker = "Version mismatch! ";
constexpr std::string_view kVersionMismatchTitle = "版本不匹配";
constexpr std::string_view kVersionMismatchText = "当前程序不符合预期的版本号，请重新重新安装\n\n";

class realDesktop final : public AppDesktop {
 public:
  void ErrorBox(std::string_view title, std::string_view message) override {
    util::desktop::ErrorBox(title, message);
  }
  void OpenBrowser(std::string_view address) override { util::desktop::openBrowser(address); }
  Error SetAutostart(bool on) override { return launcher::CreateLaunchFile(on); }
  bool AutostartEnabled() override { return launcher::HasLaunched(); }
  void NotifySignals(Chan<int> ch) override { wy::NotifySignals(std::move(ch)); }
  void Exit() override { wy::Exit(0); }
};

}  // namespace

AppDesktop& RealDesktop() {
  static realDesktop d;
  return d;
}

App::App(types::logger::Logf logf, std::shared_ptr<PrefsModel> model, AppServices services,
         AppOptions options)
    : logf_(logf),
      services_(services),
      options_(std::move(options)),
      model_(std::move(model)),
      daemon_(logf, *model_, services_.daemon, services_.clock, options_.notifications,
              options_.socketConnectedChan,
              // The tray hears of each edit once its send has its place,
              // unless a newer one reached it first.
              [this](const PrefsModel::Locked&, const ipn::Prefs& p) {
                if (TrayMenu* menu = tray_.load()) menu->SetPrefs(p);
              }),
      window_(logf, options_.guiEventCh, options_.pid),
      autostart_(logf, services_.desktop, *model_, [this] {
        // The menu reads the entry back for its mark.
        if (TrayMenu* menu = tray_.load()) menu->updateUI();
      }) {}

App::~App() { tasks_.Wait(); }

Error App::Start() {
  if (Error err = model_->Load()) {
    services_.desktop.ErrorBox(lang::Text("Error"), lang::Text(err.Message()));
    return err;
  }
  // The tray window and its message loop live on this, the main, thread.
  services_.tray.Run([this] { onReady(); }, [this] { onExit(); });
  return {};
}

void App::onReady() {
  services_.stdlogf("setup tray");
  if (Error err = runUI()) {
    std::string text = err.Message();
    if (size_t at = text.find(kVersionMismatchMarker); at != std::string::npos) {
      services_.desktop.ErrorBox(kVersionMismatchTitle, std::string(kVersionMismatchText) +
                                                            text.substr(at + kVersionMismatchMarker.size()));
      services_.desktop.OpenBrowser(ipn::settings::kProductHomePage);
    } else {
      services_.desktop.ErrorBox(lang::Text("Error"), text);
    }
  }
  if (!quitAsked_.exchange(true)) services_.tray.Quit();
}

void App::onExit() {
  services_.stdlogf("app exit");
  services_.desktop.Exit();
}

Error App::runUI() {
  ReadyChan ready;
  {
    auto p = model_->Prefs();
    trayOwner_ = services_.tray.NewMenu(p ? std::optional<ipn::Prefs>(*p) : std::nullopt, services_.stdlogf);
  }
  TrayMenu* menu = trayOwner_.get();
  tray_.store(menu);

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
  services_.desktop.NotifySignals(signals);
  tasks_.Go("signal watcher", [ctx, signals, cancel, logf = services_.stdlogf] {
    std::optional<int> sig;
    if (Select(RecvCase(signals, &sig), DoneCase(ctx)) == 0 && sig) {
      logf("Received signal %d", *sig);
      cancel();
    }
  });

  wg.Add(1);
  Go("tray menu", [menu, ctx, ready, &wg] {
    menu->Run(ctx, ready);
    wg.Done();
  });

  tasks_.Go("runBackendClientBackoff", [this, ctx] { daemon_.runBackendClientBackoff(ctx); });

  if (auto r = ready.Recv(ctx); !r && !Is(r.error(), ErrChanClosed)) return {};

  Chan<std::monostate> openCh;  // capacity 0: each request is handed over
  wg.Add(1);
  Go("fifo listener watcher", [ctx, &wg] {
    ctx.Done().Wait();
    wg.Done();
  });
  window_.ListenControl(ctx, openCh);

  bool startup = false;
  for (const std::string& a : options_.args) startup = startup || a == "-startup";
  if (!startup) {
    Go("first show", [ctx, openCh]() mutable { (void)openCh.Send(ctx, std::monostate{}); });
  }

  Chan<ipn::Notify> notifications = options_.notifications;
  Chan<bool> socketConnected = options_.socketConnectedChan;
  Chan<TrayEvent> trayEvents = menu->Events();
  for (;;) {
    std::optional<ipn::Notify> n;
    std::optional<TrayEvent> ev;
    std::optional<bool> connected;
    std::optional<std::monostate> open;
    switch (Select(RecvCase(notifications, &n), RecvCase(trayEvents, &ev),
                   RecvCase(socketConnected, &connected), RecvCase(openCh, &open), DoneCase(ctx))) {
      case 0:
        if (!n) break;
        // The connection state is reported before the connection's first
        // notification; apply it first, or the menu would draw a running
        // state as still connecting.
        if (auto c = socketConnected.TryRecv()) handleConnected(*menu, *c);
        // Handed over, not copied: the map it holds must be gone before
        // handleNotify gives the freed memory back.
        if (Error err = handleNotify(std::move(*n))) return err;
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
        tasks_.Go("launchGUI", [this, ctx] { launchGUI(ctx); });
        break;
      default:
        return {};
    }
  }
}

void App::handleConnected(TrayMenu& menu, bool connected) {
  menu.SocketConnected(connected);
  AppEventNotify e;
  e.SocketConnected = connected;
  model_->Publish(e);
}

Error App::handleNotify(ipn::Notify n) {
  services_.stdlogf("notifications: %v", n);
  if (n.ErrMessage) return Error::New(*n.ErrMessage);
  TrayMenu* menu = tray_.load();
  if (n.State && menu) menu->UpdateState(*n.State);
  if (n.BrowseToURL && daemon_.TakeAuthWaiting()) services_.desktop.OpenBrowser(*n.BrowseToURL);
  if (n.Prefs) services_.stdlogf("notifications Prefs: %s", n.Prefs->Pretty());
  // This device's private key is neither kept nor passed on.
  if (n.NetMap && !n.NetMap->PrivateKey.IsZero()) {
    auto nm = std::make_shared<types::netmap::NetworkMap>(*n.NetMap);
    nm->PrivateKey = {};
    n.NetMap = std::move(nm);
  }
  std::shared_ptr<const types::netmap::NetworkMap> nm = n.NetMap;
  AppEventNotify ev;
  ev.Notify = std::move(n);
  model_->ApplyNotify(std::move(ev),
                      [menu](const PrefsModel::Locked&, const std::shared_ptr<const ipn::Prefs>& p) {
                        if (menu) menu->SetPrefs(p ? std::optional<ipn::Prefs>(*p) : std::nullopt);
                      });
  if (nm) {
    // Outside the lock: a large map keeps the menu busy for a while.
    if (menu) menu->UpdateNetworkMap(nm);
    nm.reset();
    ReleaseFreeMemory();  // the previous map and its message are gone now
  }
  return {};
}

void App::launchGUI(const Context& ctx) {
  std::string program = options_.guiProgram;
  if (program.empty()) {
    auto self = paths::Executable();
    if (!self) {
      logf_("launchGUI: %v", self.error());
      return;
    }
    program = *self;
  }
  Error err = window_.launchGUI(ctx, program, [this] {
    auto svc = std::make_shared<appsvc>(*model_, daemon_, window_, autostart_);
    return WindowLink::LinkService{AppsvcMethods(svc), [svc] { svc->Clean(); }};
  });
  if (err) logf_("launchGUI: %v", err);
}

void App::onTrayEvent(const Context& ctx, const TrayEvent& ev) {
  services_.stdlogf("onTrayEvent %#v\n", ev);
  if (ev.MaskedPrefs) {
    services_.stdlogf("onTrayEvent maskedPrefs: %s", ev.MaskedPrefs->Pretty());
    daemon_.EditPrefs(*ev.MaskedPrefs);
  }
  if (ev.OpenGUI) tasks_.Go("launchGUI", [this, ctx] { launchGUI(ctx); });
  if (ev.Login) daemon_.StartLogin();
  if (ev.AutostartupSet) autostart_.SetApplicationAutostartup(ev.Autostartup);
  if (ev.LogoutSet) {
    daemon_.Logout(false);
  } else if (ev.LoginDifferent) {
    daemon_.Logout(true);
  }
}

}  // namespace wy::gui
