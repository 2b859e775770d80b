#pragma once

// The tray's side of the window process: control events for the window, the
// control channel on which a second start asks for the window, and the
// window's launch.

#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/chan.h"
#include "base/context.h"
#include "base/error.h"
#include "types/logger/logger.h"

namespace wy::gui {

// A control request for the window process.
struct GUIControlEvent {
  std::optional<bool> Focus;
  std::optional<bool> Invoked;

  // {"Focus":null,"Invoked":true}: both keys always, null when absent.
  std::string ToJSON() const;
  static std::expected<GUIControlEvent, Error> FromJSON(std::string_view json);
};

// The control channel's name for the tray process with this id (decimal).
std::string ControlChannelName(std::string_view pid);

class WindowLink {
 public:
  WindowLink(types::logger::Logf logf, Chan<GUIControlEvent> guiEventCh, uint32_t pid);

  // Offers the window a focus request; dropped when no window waits.
  Error showGUI(const Context& ctx);
  // The next control request, for the window process.
  std::pair<gui::GUIControlEvent, Error> GUIControlEvent(const Context& ctx);
  void launchGUI(const Context& ctx);

  // Serves the control channel until the process ends: every request with
  // Invoked set is handed over on openCh while ctx lives.
  void ListenControl(const Context& ctx, Chan<std::monostate> openCh);

 private:
  types::logger::Logf logf_;
  Chan<gui::GUIControlEvent> guiEventCh_;
  const uint32_t pid_;
};

}  // namespace wy::gui
