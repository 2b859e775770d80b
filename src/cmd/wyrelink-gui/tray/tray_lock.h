#pragma once

// The tray controller's lock mut and the preference copy it guards. The
// controller's parts keep their own fields under the same lock, so that a
// click, a refresh and a map update never interleave. Lock order: mut, then
// the systray item lock, then the systray layer's own locks; mut is never
// taken while waiting for a click.

#include <mutex>
#include <optional>

#include "ipn/prefs.h"

namespace wy::gui {

class trayLock {
 public:
  explicit trayLock(const std::optional<ipn::Prefs>& prefs) : prefs_(prefs) {}

  // Proof that mut is held: operations that need it take one, and only a
  // scope that locks mut makes one.
  class held {
   public:
    explicit held(trayLock& l) : l_(l), lock_(l.mut_) {}
    held(const held&) = delete;
    held& operator=(const held&) = delete;

    // The controller's own copy of the preferences (none stays none).
    std::optional<ipn::Prefs>& prefs() const { return l_.prefs_; }

   private:
    trayLock& l_;
    std::lock_guard<std::mutex> lock_;
  };

 private:
  std::mutex mut_;
  std::optional<ipn::Prefs> prefs_;
};

}  // namespace wy::gui
