#include "cmd/wyrelink-gui/app/autostart.h"

namespace wy::gui {

Autostart::Autostart(types::logger::Logf logf, AutostartEntry& entry, PrefsModel& model,
                     std::function<void()> changed)
    : logf_(std::move(logf)), entry_(entry), model_(model), changed_(std::move(changed)) {}

void Autostart::SetApplicationAutostartup(bool on) {
  if (Error err = entry_.SetAutostart(on)) {
    logf_("SetApplicationAutostartup %t %s", on, err);
    return;
  }
  AppEventNotify e;
  e.AutoStartup = on;
  model_.Publish(e);
  if (changed_) changed_();
}

}  // namespace wy::gui
