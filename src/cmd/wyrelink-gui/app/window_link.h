#pragma once

// The tray's side of the window process: control events for the window, the
// control channel on which a second start asks for the window, and the
// window's launch.

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/chan.h"
#include "base/context.h"
#include "base/error.h"
#include "pie/pie.h"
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
  std::expected<gui::GUIControlEvent, Error> WatchGUIControlEvent(const Context& ctx, const Context& call);
  // What the link serves to one window process: its methods, and what to do
  // once the process has ended.
  struct LinkService {
    pie::Service methods;
    std::function<void()> clean;
  };
  // Opens the window: starts program with "/gui" and serves newService() to
  // it until it ends, or, while a window process runs, brings it forward.
  // At most one window process runs.
  Error launchGUI(const Context& ctx, const std::string& program,
                  const std::function<LinkService()>& newService);
  // The running window process's id, or 0.
  uint32_t GUIPid() const { return guiPid_.load(); }

  // Serves the control channel until the process ends: every request with
  // Invoked set is handed over on openCh while ctx lives.
  void ListenControl(const Context& ctx, Chan<std::monostate> openCh);

 private:
  types::logger::Logf logf_;
  Chan<gui::GUIControlEvent> guiEventCh_;
  const uint32_t pid_;
  // Claimed by the one launch that may start a window process; guiPid_ is
  // its process id once it runs.
  std::atomic<bool> launching_{false};
  std::atomic<uint32_t> guiPid_{0};
};

}  // namespace wy::gui
