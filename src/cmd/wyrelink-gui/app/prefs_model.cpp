#include "cmd/wyrelink-gui/app/prefs_model.h"

#include "version/version.h"

namespace wy::gui {

namespace {

constexpr std::string_view kPrefsKey = "_prefs";

// A first start asks the daemon to connect.
ipn::Prefs firstStartPrefs() {
  ipn::Prefs p = ipn::DecodeDefaultPrefs();
  p.WantRunning = true;
  return p;
}

}  // namespace

PrefsModel::PrefsModel(types::logger::Logf logf, std::shared_ptr<ipn::StateStore> store,
                       std::shared_ptr<NotificationBus> bus)
    : logf_(std::move(logf)), store_(std::move(store)), bus_(std::move(bus)) {}

Error PrefsModel::Load() {
  auto b = store_->ReadState(std::string(kPrefsKey));
  if (!b) {
    if (Is(b.error(), ipn::ErrStateNotExist)) {
      std::lock_guard l(pmut_);
      prefs_ = std::make_shared<const ipn::Prefs>(firstStartPrefs());
      return {};
    }
    return Errorf("loading prefs: store.ReadState(%q): %v", kPrefsKey, b.error());
  }
  auto [p, err] = ipn::PrefsFromBytes(*b);
  {
    std::lock_guard l(pmut_);
    prefs_ = std::make_shared<const ipn::Prefs>(std::move(p));
  }
  if (err) {
    logf_("using prefs for %q", kPrefsKey);
    return Errorf("PrefsFromBytes: %v", err);
  }
  return {};
}

void PrefsModel::RunAtLocked(const std::function<void(const Locked&)>& fn) {
  std::lock_guard l(pmut_);
  fn(Locked{});
}

AppEventNotify PrefsModel::GenerateNotifyLocked(const Locked&) const {
  AppEventNotify ev;
  ev.Notify.Version = version::Long();
  ev.Notify.Prefs = prefs_ ? prefs_->Clone() : ipn::Prefs{};
  ev.NetMapJSON = netMapJSON_;
  return ev;
}

Subscription PrefsModel::Subscribe(std::string_view topic, NotificationBus::Handler handler) {
  return bus_->Subscribe(std::string(topic), std::move(handler));
}

Error PrefsModel::Unsubscribe(Subscription sub) { return bus_->Unsubscribe(sub); }

void PrefsModel::PublishLocked(const Locked&, const AppEventNotify& ev) {
  bus_->Publish(std::string(kNotificationTopic), ev);
}

void PrefsModel::Publish(const AppEventNotify& ev) {
  std::lock_guard l(pmut_);
  PublishLocked(Locked{}, ev);
}

std::shared_ptr<const ipn::Prefs> PrefsModel::Prefs() const {
  std::lock_guard l(pmut_);
  return prefs_;
}

std::shared_ptr<const std::string> PrefsModel::NetMapJSON() const {
  std::lock_guard l(pmut_);
  return netMapJSON_;
}

void PrefsModel::ApplyNotify(
    AppEventNotify ev,
    const std::function<void(const Locked&, const std::shared_ptr<const ipn::Prefs>&)>& prefsApplied) {
  if (ev.Notify.NetMap) {
    std::string json = ipn::EncodeNetMap(*ev.Notify.NetMap);
    json.shrink_to_fit();  // kept for long: not the writer's spare room, up to as much again
    ev.NetMapJSON = std::make_shared<const std::string>(std::move(json));
    ev.Notify.NetMap = nullptr;
  }
  std::lock_guard l(pmut_);
  const Locked locked;
  if (ev.Notify.Prefs) {
    (void)SetPrefsLocked(locked, *ev.Notify.Prefs);  // a failed save keeps the record
    if (prefsApplied) prefsApplied(locked, prefs_);
  }
  if (ev.NetMapJSON) netMapJSON_ = ev.NetMapJSON;
  PublishLocked(locked, ev);
}

Error PrefsModel::saveLocked() {
  return store_->WriteState(std::string(kPrefsKey), prefs_ ? prefs_->ToBytes() : ipn::Prefs{}.ToBytes());
}

Error PrefsModel::SetPrefsLocked(const Locked&, const ipn::Prefs& p) {
  if (prefs_ && prefs_->Equals(p)) return {};
  prefs_ = std::make_shared<const ipn::Prefs>(p.Clone());
  return saveLocked();
}

std::optional<PrefsModel::Edit> PrefsModel::EditLocked(const Locked& l, const ipn::MaskedPrefs& mp) {
  ipn::Prefs p = prefs_ ? prefs_->Clone() : ipn::Prefs{};
  ipn::ApplyEdits(p, mp);
  if (prefs_ ? p.Equals(*prefs_) : p.Equals(ipn::Prefs{})) return std::nullopt;

  prefs_ = std::make_shared<const ipn::Prefs>(p.Clone());
  if (Error err = saveLocked()) logf_("editPrefs savePrefsLocked error: %s", err);
  logf_("update prefs pretty: %s", p.Pretty());
  AppEventNotify ev;
  ev.Notify.Prefs = std::move(p);
  PublishLocked(l, ev);
  return Edit{prefs_, ++seq_};
}

}  // namespace wy::gui
