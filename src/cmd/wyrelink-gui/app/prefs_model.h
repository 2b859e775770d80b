#pragma once

// The preferences and the last network map of the tray process, kept under
// one lock ("pmut"), saved to the state store and published on the bus under
// "main:notification". Operations that must run with the lock held take a
// PrefsModel::Locked, which only RunAtLocked hands out.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/bus.h"
#include "base/error.h"
#include "ipn/masked_prefs.h"
#include "ipn/notify.h"
#include "ipn/prefs.h"
#include "ipn/store/store.h"
#include "types/logger/logger.h"
#include "types/netmap/netmap.h"

namespace wy::gui {

inline constexpr std::string_view kNotificationTopic = "main:notification";

// What the window process hears from the tray: a daemon notification, or a
// change of the daemon connection or of autostart.
struct AppEventNotify {
  ipn::Notify Notify;
  std::optional<bool> SocketConnected;
  std::optional<bool> AutoStartup;
  // The network map as the page gets it, in place of Notify.NetMap: encoded
  // once and shared by every window, and a third of the decoded map's size.
  std::shared_ptr<const std::string> NetMapJSON;
};

using NotificationBus = Bus<AppEventNotify>;

class PrefsModel {
 public:
  // Proof that the model's lock is held.
  class Locked {
   public:
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

   private:
    friend class PrefsModel;
    Locked() = default;
  };

  PrefsModel(types::logger::Logf logf, std::shared_ptr<ipn::StateStore> store,
             std::shared_ptr<NotificationBus> bus);

  // Reads the stored record; a first start gets the record that asks the
  // daemon to connect.
  Error Load();

  // Runs fn with the lock held.
  void RunAtLocked(const std::function<void(const Locked&)>& fn);

  // The state as the window process first sees it.
  AppEventNotify GenerateNotifyLocked(const Locked&) const;
  Subscription Subscribe(std::string_view topic, NotificationBus::Handler handler);
  Error Unsubscribe(Subscription sub);
  void PublishLocked(const Locked&, const AppEventNotify& ev);
  void Publish(const AppEventNotify& ev);

  // The current record (null only before Load) and network map (as JSON).
  std::shared_ptr<const ipn::Prefs> Prefs() const;
  std::shared_ptr<const ipn::Prefs> PrefsLocked(const Locked&) const { return prefs_; }
  std::shared_ptr<const std::string> NetMapJSON() const;

  // Takes over a daemon notification and publishes it, in one hold of the
  // lock: its preferences (prefsApplied then runs with the stored record)
  // and its network map, which is kept and published encoded (NetMapJSON).
  // A subscriber that joins meanwhile sees the change once, in its snapshot
  // or in the publication.
  void ApplyNotify(
      AppEventNotify ev,
      const std::function<void(const Locked&, const std::shared_ptr<const ipn::Prefs>&)>& prefsApplied);

  // Keeps p and saves it when it differs from the current record.
  Error SetPrefsLocked(const Locked&, const ipn::Prefs& p);

  // An edit that changed the record: saved and published, numbered in the
  // order of the edits.
  struct Edit {
    std::shared_ptr<const ipn::Prefs> prefs;
    uint64_t seq = 0;
  };
  // Applies mp; nullopt (with the record unchanged) when it changes nothing.
  std::optional<Edit> EditLocked(const Locked&, const ipn::MaskedPrefs& mp);
  // The number of the last edit.
  uint64_t EditSeqLocked(const Locked&) const { return seq_; }

 private:
  Error saveLocked();

  types::logger::Logf logf_;
  std::shared_ptr<ipn::StateStore> store_;
  std::shared_ptr<NotificationBus> bus_;
  mutable std::mutex pmut_;
  // Guarded by pmut_; replaced as a whole.
  std::shared_ptr<const ipn::Prefs> prefs_;
  std::shared_ptr<const std::string> netMapJSON_;
  uint64_t seq_ = 0;
};

}  // namespace wy::gui
