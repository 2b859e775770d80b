#include "cmd/wyrelink-gui/guiapp/win_application.h"

#include "base/os.h"
#include "base/stdlog.h"
#include "base/task.h"
#include "cmd/wyrelink-gui/assets/web_assets.h"
#include "cmd/wyrelink-gui/guiapp/loader.h"
#include "cmd/wyrelink-gui/lang/lang.h"
#include "types/jsonx/jsonx.h"

namespace wy::gui {

namespace {

using webview::Func;

constexpr std::string_view kTitleKey = "Wyrelink mesh network";
// The box shown when there is no window: what is wrong, then what to do.
constexpr std::string_view kNoEngineKey =
    "The window cannot be shown: the Microsoft Edge WebView2 Runtime, which draws it, is missing or broken.";
constexpr std::string_view kNoEngineHelpKey =
    "Install or repair the Microsoft Edge WebView2 Runtime (from Microsoft's website, or under Settings > "
    "Apps), then open the window again from the tray icon.";
constexpr std::string_view kNoWindowKey = "The window cannot be shown.";
constexpr std::string_view kNoWindowHelpKey =
    "Open it again from the tray icon. If this keeps happening, restart the computer.";

// JSON text handed to the page as it is (with the page's escaping).
struct rawJSON {
  std::string text;
};
void WriteJSON(types::jsonx::Writer& w, const rawJSON& v) { w.Raw(v.text); }

}  // namespace

winApplication::winApplication(std::unique_ptr<webview::WebView> window, GuiDesktop& desktop, Clock& clock,
                               std::string endpoint, bool httpMode)
    : window_(std::move(window)),
      desktop_(desktop),
      clock_(clock),
      endpoint_(std::move(endpoint)),
      httpMode_(httpMode) {}

winApplication::~winApplication() { tasks_.Wait(); }

std::string NoWindowText(const Error& err) {
  const bool engine = Is(err, webview::ErrNoWebEngine);
  std::string text = lang::Text(engine ? kNoEngineKey : kNoWindowKey);
  text += "\n\n";
  text += lang::Text(engine ? kNoEngineHelpKey : kNoWindowHelpKey);
  return text;
}

std::expected<std::unique_ptr<winApplication>, Error> NewGuiApplication(GuiServices services) {
  // This line and the two below mark the window's start on the log's time line.
  stdlog::Printf("gui: window application starting");
  std::string endpoint = LoaderAddress(assets::kLoaderHTML);
  const bool debug = !Getenv("WYRELINK_DEBUG_GUI").value_or("").empty();
  if (debug) stdlog::Printf("Debugin ............");
  bool httpMode = false;
  if (std::string url = Getenv("WYRELINK_DEBUG_GUI_URL").value_or(""); !url.empty()) {
    stdlog::Printf("endpoint: %s", url);
    endpoint = url;
    httpMode = true;
  }
  auto w = services.newWebView ? services.newWebView(debug) : webview::New(debug);
  if (!w) return std::unexpected(w.error());
  stdlog::Printf("gui: web view made");
  auto app =
      std::make_unique<winApplication>(std::make_unique<webview::WebView>(std::move(*w)), services.desktop,
                                       services.clock, std::move(endpoint), httpMode);
  app->window_->SetSize(winApplication::kWidth, winApplication::kHeight, webview::Hint::kNone);
  app->window_->SetTitle(lang::Text(kTitleKey));
  // Links the window will not follow (another origin, a new window) open in
  // the user's browser when the user clicked them; the opener takes web
  // addresses only.
  app->window_->SetOpener([desktop = &services.desktop](std::string_view url) {
    stdlog::Printf("webview: opening %s in the browser", url);
    desktop->OpenBrowser(url);
  });
  app->openOnLoad_ = Getenv("WY_DEBUG_GUI_OPEN_URL").value_or("");
  app->bindHostFunctions();
  return app;
}

void winApplication::bindHostFunctions() {
  webview::WebView& w = *window_;
  // The page's functions, in this order; the ones that reach the tray hold the
  // window's thread until it answers, as the page expects.
  (void)w.Bind("appStartWatchNotifications", Func([this] {
                 stdlog::Printf("appStartWatchNotifications called");
                 pageWatching_.Set();
               }));
  (void)w.Bind("appLoadUI", Func([this] {
                 stdlog::Printf("appLoadUI called");
                 if (!openOnLoad_.empty()) desktop_.OpenBrowser(std::exchange(openOnLoad_, ""));
                 window_->InjectCSS(assets::kAppCSS);
                 window_->Dispatch([this] { window_->Eval(assets::kAppJS); });
               }));
  (void)w.Bind("appUpdateAutostartup", Func([this](bool on) {
                 stdlog::Printf("appUpdateAutostartup called");
                 return hostApi_->updateAutostartup(on);
               }));
  (void)w.Bind("appEditPrefs", Func([this](ipn::MaskedPrefs mp) {
                 stdlog::Printf("appEditPrefs called");
                 return hostApi_->editPrefs(mp);
               }));
  (void)w.Bind("appBackendStatus", Func([this]() -> std::expected<std::optional<rawJSON>, Error> {
                 stdlog::Printf("appBackendStatus called");
                 auto s = status_.load();
                 if (!s) return std::nullopt;
                 if (s->Error) return std::unexpected(s->Error);
                 if (!s->Status) return std::nullopt;
                 rawJSON out;
                 ipn::ipnstate::EncodeStatus(*s->Status, out.text);
                 return out;
               }));
  (void)w.Bind("appStartLogin", Func([this] {
                 stdlog::Printf("appStartLogin called");
                 return hostApi_->startLogin();
               }));
  (void)w.Bind("appLogout", Func([this](bool loginDifferent) {
                 stdlog::Printf("appLogout called %t", loginDifferent);
                 return hostApi_->logout(loginDifferent);
               }));
  (void)w.Bind("appOpenURL", Func([this](std::string url) {
                 stdlog::Printf("appOpenURL called %s", url);
                 desktop_.OpenBrowser(url);
               }));
  (void)w.Bind("appLog", Func([](std::string text) { stdlog::Printf("webview log: %s", text); }));
  const std::pair<const char*, WindowCommand> commands[] = {
      {"appWindowDrag", WindowCommand::kDrag},         {"appWindowMaximize", WindowCommand::kMaximize},
      {"appWindowMinimize", WindowCommand::kMinimize}, {"appWindowRestore", WindowCommand::kRestore},
      {"appWindowClose", WindowCommand::kClose},
  };
  for (auto [name, cmd] : commands) {
    (void)w.Bind(name, Func([this, cmd] { desktop_.Command(window_->Window(), cmd); }));
  }
}

Error winApplication::Run(HostApi& hostApi, const std::function<void(const Error&)>& noWindow) {
  hostApi_ = &hostApi;
  window_->Navigate(endpoint_);
  webview::SetFocus(*window_);
  auto [ctx, cancel] = WithCancel(Background());
  // The link starts while the web engine and the page load: the snapshot is
  // here by the time the page asks for it.
  tasks_.Go("watch notifications", [this, ctx = ctx] { watchNotifications(ctx); });
  tasks_.Go("gui control events", [this] { controlLoop(); });
  tasks_.Go("status poller", [this, ctx = ctx] {
    runStatusPoller(
        ctx, clock_, [this](const Context& c) { return desktop_.Status(c); }, status_);
  });
  Error err = window_->Run();
  if (err && noWindow) noWindow(err);
  cancel();
  hostApi.close();
  // The loops end with the link; none may outlive hostApi.
  tasks_.Wait();
  return err;
}

void winApplication::controlLoop() {
  for (;;) {
    auto ev = hostApi_->watchGUIControlEvent();
    if (!ev) {
      stdlog::Printf("watchGUIControlEvent error: %v", ev.error());
      return;
    }
    if (ev->Focus.value_or(false)) webview::SetFocus(*window_);
  }
}

void winApplication::watchNotifications(const Context& ctx) {
  if (Error err = hostApi_->start()) return linkError(err);
  for (bool first = true;; first = false) {
    auto n = hostApi_->watchNotifications();
    if (!n) return linkError(n.error());
    // The tray writes this key last but one, always, and no other text of
    // the record can hold it unescaped.
    constexpr std::string_view kKey = "\"SocketConnected\":";
    if (size_t at = n->rfind(kKey); at != std::string::npos) {
      std::string_view v = std::string_view(*n).substr(at + kKey.size());
      if (v.starts_with("true") || v.starts_with("false")) socketConnected_.store(v.starts_with("true"));
    }
    if (first) {
      stdlog::Printf("gui: first notification fetched");
      // Handed over once the page has its callback and asks; the next one is
      // fetched only then, so the tray's queue paces the window as before.
      if (pageWatching_.Wait(ctx)) return;  // the window closed first
    }
    // The tray's encoder already escapes what a script must not hold raw:
    // then the text goes to the page as it is, which matters for a big map.
    if (!types::jsonx::HTMLSafe(*n)) {
      std::string safe;
      types::jsonx::Writer w(safe);
      w.Raw(*n);
      *n = std::move(safe);
    }
    window_->CallJsWithJSON("window.notificationCallback", std::move(*n));
    if (first) stdlog::Printf("gui: first notification handed to the page");
  }
}

void winApplication::linkError(const Error& err) {
  // The tray closed the link in order: say so. A tray that went away breaks
  // the link mid-stream; then the window just goes.
  if (Is(err, ErrEOF)) desktop_.PlainBox("Error", err.Message());
  window_->Destroy();
  desktop_.Exit(0);
}

namespace {

class hostApiClient final : public HostApi {
 public:
  explicit hostApiClient(std::unique_ptr<pie::Client> client) : client_(std::move(client)) {}
  Error start() override { return call("appsvc.Start", "{}"); }
  std::expected<std::string, Error> watchNotifications() override {
    return client_->Call("appsvc.WatchNotifications", "{}");
  }
  std::expected<gui::GUIControlEvent, Error> watchGUIControlEvent() override {
    auto r = client_->Call("appsvc.WatchGUIControlEvent", "{}");
    if (!r) return std::unexpected(r.error());
    return gui::GUIControlEvent::FromJSON(*r);
  }
  Error updateAutostartup(bool on) override {
    return call("appsvc.UpdateAutostartup", on ? "true" : "false");
  }
  Error editPrefs(const ipn::MaskedPrefs& mp) override {
    std::string param;
    types::jsonx::Writer w(param);
    WriteJSON(w, mp);
    return call("appsvc.EditPrefs", param);
  }
  Error startLogin() override { return call("appsvc.StartLogin", "{}"); }
  Error logout(bool loginDifferent) override {
    return call("appsvc.Logout", loginDifferent ? "true" : "false");
  }
  void close() override { (void)client_->Close(); }

 private:
  Error call(std::string_view method, std::string_view param) {
    auto r = client_->Call(method, param);
    return r ? Error{} : r.error();
  }
  std::unique_ptr<pie::Client> client_;
};

}  // namespace

std::unique_ptr<HostApi> NewHostApiClient(std::unique_ptr<pie::Client> client) {
  return std::make_unique<hostApiClient>(std::move(client));
}

}  // namespace wy::gui
