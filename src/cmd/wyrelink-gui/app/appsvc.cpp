#include "cmd/wyrelink-gui/app/appsvc.h"

#include "base/select.h"
#include "ipn/notify.h"
#include "types/jsonx/jsonx.h"

namespace wy::gui {

namespace {

// The reply of the methods that give nothing back: an empty object.
constexpr std::string_view kEmpty = "{}";

std::string_view optBool(const std::optional<bool>& b) {
  if (!b) return "null";
  return *b ? "true" : "false";
}

}  // namespace

std::string AppEventNotifyJSON(const AppEventNotify& ev) {
  // The node's private keys stay in the tray: the window and its page need
  // the login identity, never the keys (an edit never carries them back).
  const auto encode = [&ev](const ipn::Notify& n) {
    return ev.NetMapJSON ? ipn::EncodeNotify(n, *ev.NetMapJSON) : ipn::EncodeNotify(n);
  };
  std::string out;
  if (ev.Notify.Prefs && ev.Notify.Prefs->Persist) {
    ipn::Notify n = ev.Notify;
    n.Prefs->Persist->LegacyFrontendPrivateMachineKey = {};
    n.Prefs->Persist->PrivateNodeKey = {};
    n.Prefs->Persist->OldPrivateNodeKey = {};
    out = encode(n);
  } else {
    out = encode(ev.Notify);
  }
  out.pop_back();  // the Notify object's closing brace: one flat object
  out.append(",\"SocketConnected\":").append(optBool(ev.SocketConnected));
  out.append(",\"AutoStartup\":").append(optBool(ev.AutoStartup));
  out.push_back('}');
  return out;
}

appsvc::appsvc(PrefsModel& model, DaemonLink& daemon, WindowLink& window, Autostart& autostart)
    : model_(model), daemon_(daemon), window_(window), autostart_(autostart) {
  auto [ctx, cancel] = WithCancel(Background());
  ctx_ = ctx;
  cancel_ = cancel;
}

appsvc::~appsvc() { Clean(); }

Error appsvc::Start() {
  std::lock_guard l(mu_);
  if (started_) return {};
  started_ = true;
  Error err;
  model_.RunAtLocked([&](const PrefsModel::Locked& locked) {
    AppEventNotify snap = model_.GenerateNotifyLocked(locked);
    // Publications happen under the same lock: the window sees the snapshot,
    // then every later change, none twice.
    sub_ = model_.Subscribe(kNotificationTopic, [this](const AppEventNotify& ev) { notification(ev); });
    if (!sub_) {
      err = Errorf("subscribe %s failed", kNotificationTopic);
      return;
    }
    snap.SocketConnected = daemon_.SocketConnected();
    snap.AutoStartup = autostart_.Enabled();
    (void)notifyQueue_.TrySend(std::move(snap));  // the queue is empty
  });
  return err;
}

void appsvc::notification(const AppEventNotify& ev) { (void)notifyQueue_.Send(ctx_, ev); }

std::expected<AppEventNotify, Error> appsvc::WatchNotifications(const Context& call) {
  std::optional<AppEventNotify> ev;
  switch (Select(RecvCase(notifyQueue_, &ev), DoneCase(ctx_), DoneCase(call))) {
    case 0:
      if (ev) return std::move(*ev);
      return std::unexpected(ErrChanClosed);
    case 1:
      return std::unexpected(ctx_.Err());
    default:
      return std::unexpected(call.Err());
  }
}

std::expected<gui::GUIControlEvent, Error> appsvc::WatchGUIControlEvent(const Context& call) {
  return window_.WatchGUIControlEvent(ctx_, call);
}

void appsvc::UpdateAutostartup(bool on) { autostart_.SetApplicationAutostartup(on); }

void appsvc::EditPrefs(const ipn::MaskedPrefs& mp) { daemon_.EditPrefs(mp); }

void appsvc::StartLogin() { daemon_.StartLogin(); }

void appsvc::Logout(bool loginDifferent) { daemon_.Logout(loginDifferent); }

pie::Service AppsvcMethods(std::shared_ptr<appsvc> svc) {
  auto none = [](auto fn) {
    return [fn](const Context&, std::string_view) -> std::expected<std::string, Error> {
      fn();
      return std::string(kEmpty);
    };
  };
  auto withBool = [](auto fn) {
    return [fn](const Context&, std::string_view param) -> std::expected<std::string, Error> {
      bool v = false;
      if (Error err = types::jsonx::DecodeText(param, v)) return std::unexpected(err);
      fn(v);
      return std::string(kEmpty);
    };
  };
  return {
      {"Start",
       [svc](const Context&, std::string_view) -> std::expected<std::string, Error> {
         if (Error err = svc->Start()) return std::unexpected(err);
         return std::string(kEmpty);
       }},
      {"WatchNotifications",
       [svc](const Context& call, std::string_view) -> std::expected<std::string, Error> {
         auto ev = svc->WatchNotifications(call);
         if (!ev) return std::unexpected(ev.error());
         return AppEventNotifyJSON(*ev);
       }},
      {"WatchGUIControlEvent",
       [svc](const Context& call, std::string_view) -> std::expected<std::string, Error> {
         auto ev = svc->WatchGUIControlEvent(call);
         if (!ev) return std::unexpected(ev.error());
         return ev->ToJSON();
       }},
      {"UpdateAutostartup", withBool([svc](bool on) { svc->UpdateAutostartup(on); })},
      {"EditPrefs",
       [svc](const Context&, std::string_view param) -> std::expected<std::string, Error> {
         ipn::MaskedPrefs mp;
         if (Error err = types::jsonx::DecodeText(param, mp)) return std::unexpected(err);
         svc->EditPrefs(mp);
         return std::string(kEmpty);
       }},
      {"StartLogin", none([svc] { svc->StartLogin(); })},
      {"Logout", withBool([svc](bool loginDifferent) { svc->Logout(loginDifferent); })},
  };
}

void appsvc::Clean() {
  std::lock_guard l(mu_);
  // First release a publisher waiting for room: the bus lets no subscription
  // go while a delivery to it runs.
  cancel_();
  if (sub_) {
    (void)model_.Unsubscribe(sub_);
    sub_ = {};
  }
}

}  // namespace wy::gui
