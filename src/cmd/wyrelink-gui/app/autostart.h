#pragma once

// Start at logon as the application switches it: the entry itself, the
// notice to the window processes and the menu's refresh.

#include <functional>

#include "base/error.h"
#include "cmd/wyrelink-gui/app/prefs_model.h"
#include "types/logger/logger.h"

namespace wy::gui {

// The autostart entry of this executable.
class AutostartEntry {
 public:
  virtual ~AutostartEntry() = default;
  virtual Error SetAutostart(bool on) = 0;
  // Whether the entry is registered for this executable.
  virtual bool AutostartEnabled() = 0;
};

class Autostart {
 public:
  // changed runs after each switch that took effect.
  Autostart(types::logger::Logf logf, AutostartEntry& entry, PrefsModel& model,
            std::function<void()> changed);

  bool Enabled() { return entry_.AutostartEnabled(); }
  // Switches the entry. A failure is only logged: nothing is published and
  // the menu keeps the mark its click set.
  void SetApplicationAutostartup(bool on);

 private:
  types::logger::Logf logf_;
  AutostartEntry& entry_;
  PrefsModel& model_;
  std::function<void()> changed_;
};

}  // namespace wy::gui
