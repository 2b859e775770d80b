#include "cmd/wyrelink-gui/app/window_link.h"

#include "base/select.h"
#include "base/task.h"
#include "fifo/fifo.h"
#include "pie/pie.h"
#include "types/jsonx/value.h"

namespace wy::gui {

namespace {

constexpr std::string_view kFifoPrefix = "wyrelink-main-event-";

void optBool(types::jsonx::Writer& w, const std::optional<bool>& b) {
  if (b) {
    w.Bool(*b);
  } else {
    w.Null();
  }
}

}  // namespace

std::string GUIControlEvent::ToJSON() const {
  std::string out;
  types::jsonx::Writer w(out);
  w.BeginObject();
  w.Key("Focus");
  optBool(w, Focus);
  w.Key("Invoked");
  optBool(w, Invoked);
  w.EndObject();
  return out;
}

std::expected<GUIControlEvent, Error> GUIControlEvent::FromJSON(std::string_view json) {
  types::jsonx::Value j;
  if (types::jsonx::DecodeText(json, j) || !j.IsObject()) {
    return std::unexpected(Errorf("invalid control event %q", json));
  }
  GUIControlEvent ev;
  for (auto [key, field] : {std::pair{"Focus", &ev.Focus}, std::pair{"Invoked", &ev.Invoked}}) {
    const types::jsonx::Value* v = j.Find(key);
    if (!v || v->IsNull()) continue;
    if (!v->IsBool()) return std::unexpected(Errorf("invalid control event %q", json));
    *field = v->AsBool();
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
    if (int n = fifo::RemoveDeadChannels(kFifoPrefix); n > 0) {
      logf("removed %d control channels of ended processes", n);
    }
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
  if (!guiEventCh_.TrySend(ev)) logf_("send gui control event error: not watcher");
  return {};
}

std::pair<gui::GUIControlEvent, Error> WindowLink::GUIControlEvent(const Context& ctx) {
  auto r = guiEventCh_.Recv(ctx);
  if (!r) return {gui::GUIControlEvent{}, r.error()};
  return {*r, Error{}};
}

std::expected<gui::GUIControlEvent, Error> WindowLink::WatchGUIControlEvent(const Context& ctx,
                                                                            const Context& call) {
  std::optional<gui::GUIControlEvent> ev;
  switch (Select(RecvCase(guiEventCh_, &ev), DoneCase(ctx), DoneCase(call))) {
    case 0:
      if (ev) return *ev;
      return std::unexpected(ErrChanClosed);
    case 1:
      return std::unexpected(ctx.Err());
    default:
      return std::unexpected(call.Err());
  }
}

Error WindowLink::launchGUI(const Context& ctx, const std::string& program,
                            const std::function<LinkService()>& newService) {
  // Testing for a running window and claiming the start is one step, so two
  // requests at the same moment start one process.
  if (launching_.exchange(true)) return showGUI(ctx);
  struct Release {
    WindowLink& w;
    ~Release() {
      w.guiPid_.store(0);
      w.launching_.store(false);
    }
  } release{*this};

  auto started = pie::StartConsumer(pie::StderrFile(), program, {"/gui"});
  if (!started) return started.error();
  // Shared with the exit watcher, which may outlive this call when a child
  // keeps running after its link has ended.
  std::shared_ptr<pie::Server> server = std::move(*started);
  pie::Server& link = *server;
  guiPid_.store(link.Getpid());

  LinkService svc = newService();
  if (Error err = link.RegisterName("appsvc", std::move(svc.methods))) {
    logf_("rpc RegisterName appsvc: %s", err);
    (void)link.Close();  // the child's input ends, and with it the child
    return err;
  }
  // The exit watcher: once the child has ended, the service lets go of its
  // long polls and of the bus.
  Go("gui exit watcher", [server, clean = svc.clean] {
    server->Wait();
    clean();
  });
  link.ServeCodec();
  logf_("gui exited");
  (void)link.Close();
  return {};
}

}  // namespace wy::gui
