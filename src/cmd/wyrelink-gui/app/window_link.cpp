#include "cmd/wyrelink-gui/app/window_link.h"

#include <nlohmann/json.hpp>

#include "base/stdlog.h"
#include "base/task.h"
#include "fifo/fifo.h"

namespace wy::gui {

namespace {

constexpr std::string_view kFifoPrefix = "wyrelink-main-event-";

nlohmann::json optBool(const std::optional<bool>& b) {
  return b ? nlohmann::json(*b) : nlohmann::json(nullptr);
}

}  // namespace

std::string GUIControlEvent::ToJSON() const {
  nlohmann::ordered_json j;
  j["Focus"] = optBool(Focus);
  j["Invoked"] = optBool(Invoked);
  return j.dump();
}

std::expected<GUIControlEvent, Error> GUIControlEvent::FromJSON(std::string_view json) {
  nlohmann::json j = nlohmann::json::parse(json, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return std::unexpected(Errorf("invalid control event %q", json));
  GUIControlEvent ev;
  for (auto [key, field] : {std::pair{"Focus", &ev.Focus}, std::pair{"Invoked", &ev.Invoked}}) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) continue;
    if (!it->is_boolean()) return std::unexpected(Errorf("invalid control event %q", json));
    *field = it->get<bool>();
  }
  return ev;
}

std::string ControlChannelName(std::string_view pid) { return std::string(kFifoPrefix) + std::string(pid); }

WindowLink::WindowLink(types::logger::Logf logf, Chan<gui::GUIControlEvent> guiEventCh, uint32_t pid)
    : logf_(std::move(logf)), guiEventCh_(std::move(guiEventCh)), pid_(pid) {}

void WindowLink::ListenControl(const Context& ctx, Chan<std::monostate> openCh) {
  std::string name = ControlChannelName(std::to_string(pid_));
  // The listener outlives nothing it does not own: it may stay blocked waiting
  // for a writer until the process ends.
  Go("fifo listener", [name, ctx, openCh, logf = logf_]() mutable {
    fifo::fifoGetEventLoop(
        name,
        [&](const std::string& json) {
          auto ev = gui::GUIControlEvent::FromJSON(json);
          if (!ev) {
            // JSON, but not a control event: logged like text that is no JSON.
            logf("fifoServer fifoGetEvent %s err: %v", name, ev.error());
            return false;
          }
          if (!ev->Invoked.value_or(false)) return false;
          return static_cast<bool>(openCh.Send(ctx, std::monostate{}));
        },
        logf);
  });
}

Error WindowLink::showGUI(const Context&) {
  gui::GUIControlEvent ev;
  ev.Focus = true;
  if (!guiEventCh_.TrySend(ev)) stdlog::Printf("send gui control event error: not watcher");
  return {};
}

std::pair<gui::GUIControlEvent, Error> WindowLink::GUIControlEvent(const Context& ctx) {
  auto r = guiEventCh_.Recv(ctx);
  if (!r) return {gui::GUIControlEvent{}, r.error()};
  return {*r, Error{}};
}

void WindowLink::launchGUI(const Context&) {
  stdlog::Printf("launchGUI: no window process is available in this build");
}

}  // namespace wy::gui
