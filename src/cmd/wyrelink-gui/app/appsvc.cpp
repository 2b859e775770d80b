#include "cmd/wyrelink-gui/app/appsvc.h"

#include "cmd/wyrelink-gui/app/app.h"
#include "ipn/notify.h"

namespace wy::gui {

namespace {

std::string_view optBool(const std::optional<bool>& b) {
  if (!b) return "null";
  return *b ? "true" : "false";
}

}  // namespace

std::string AppEventNotifyJSON(const AppEventNotify& ev) {
  std::string out = ipn::EncodeNotify(ev.Notify);
  out.pop_back();  // the Notify object's closing brace: one flat object
  out.append(",\"SocketConnected\":").append(optBool(ev.SocketConnected));
  out.append(",\"AutoStartup\":").append(optBool(ev.AutoStartup));
  out.push_back('}');
  return out;
}

appsvc::appsvc(App& app) : app_(app) {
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
  app_.RunAtLocked([&](const PrefsModel::Locked& locked) {
    AppEventNotify snap;
    snap.Notify = app_.GenerateNotifyLocked(locked);
    // Publications happen under the same lock: the window sees the snapshot,
    // then every later change, none twice.
    sub_ = app_.Subscribe(kNotificationTopic, [this](const AppEventNotify& ev) { notification(ev); });
    if (!sub_) {
      err = Errorf("subscribe %s failed", kNotificationTopic);
      return;
    }
    snap.SocketConnected = app_.SocketConnected();
    snap.AutoStartup = app_.AutostartRegistered();
    (void)notifyQueue_.TrySend(std::move(snap));  // the queue is empty
  });
  return err;
}

void appsvc::notification(const AppEventNotify& ev) { (void)notifyQueue_.Send(ctx_, ev); }

std::expected<AppEventNotify, Error> appsvc::WatchNotifications() { return notifyQueue_.Recv(ctx_); }

std::expected<gui::GUIControlEvent, Error> appsvc::WatchGUIControlEvent() {
  auto [ev, err] = app_.GUIControlEvent(ctx_);
  if (err) return std::unexpected(err);
  return ev;
}

void appsvc::UpdateAutostartup(bool on) { app_.SetApplicationAutostartup(on); }

void appsvc::EditPrefs(const ipn::MaskedPrefs& mp) { app_.EditPrefs(Background(), mp); }

void appsvc::StartLogin() { app_.StartLogin(Background()); }

void appsvc::Logout(bool loginDifferent) { app_.Logout(ctx_, loginDifferent); }

void appsvc::Clean() {
  std::lock_guard l(mu_);
  // First release a publisher waiting for room: the bus lets no subscription
  // go while a delivery to it runs.
  cancel_();
  if (sub_) {
    (void)app_.Unsubscribe(sub_);
    sub_ = {};
  }
}

}  // namespace wy::gui
