// Message boxes and the clipboard through GTK when a display is there, the
// link opener through xdg-open. GTK runs on a thread of its own (its main loop
// also serves the clipboard to other programs); callers hand it work and wait.
// Without a display a box is written to standard error and answered with its
// default button (OK, or No for a question), and the clipboard reports an error.
//
// GTK is loaded at the first box or clipboard use, not linked: the tray process
// seldom needs it, and a linked GTK costs every process of the program the
// pages the dynamic loader relocates in GTK and what it links (some 4 MB of
// private memory). The window process has it loaded already, with its engine.

#include <dlfcn.h>
#include <gtk/gtk.h>

#include <future>
#include <mutex>
#include <thread>
#include <type_traits>

#include "base/fmt.h"
#include "base/os.h"
#include "base/stdlog.h"
#include "util/desktop/desktop.h"

namespace wy::util::desktop {

namespace {

const Error errNoDisplay = Error::New("no display");

// The GTK functions used here, resolved from the system's GTK 3.
struct gtkAPI {
  decltype(&gtk_init_check) init_check = nullptr;
  decltype(&gtk_main) main = nullptr;
  decltype(&gtk_message_dialog_new) message_dialog_new = nullptr;
  decltype(&gtk_window_set_title) window_set_title = nullptr;
  decltype(&gtk_window_set_keep_above) window_set_keep_above = nullptr;
  decltype(&gtk_dialog_set_default_response) dialog_set_default_response = nullptr;
  decltype(&gtk_dialog_run) dialog_run = nullptr;
  decltype(&gtk_widget_destroy) widget_destroy = nullptr;
  decltype(&gtk_clipboard_get) clipboard_get = nullptr;
  decltype(&gtk_clipboard_set_text) clipboard_set_text = nullptr;
};

// GTK, loaded once; null when it cannot be (the reason is logged).
const gtkAPI* gtk() {
  static const gtkAPI* api = []() -> const gtkAPI* {
    void* h = dlopen("libgtk-3.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!h) {
      stdlog::Printf("gtk: %s", dlerror());
      return nullptr;
    }
    static gtkAPI g;
    const char* missing = nullptr;
    auto sym = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(h, name));
      if (!fn) missing = name;
    };
    sym(g.init_check, "gtk_init_check");
    sym(g.main, "gtk_main");
    sym(g.message_dialog_new, "gtk_message_dialog_new");
    sym(g.window_set_title, "gtk_window_set_title");
    sym(g.window_set_keep_above, "gtk_window_set_keep_above");
    sym(g.dialog_set_default_response, "gtk_dialog_set_default_response");
    sym(g.dialog_run, "gtk_dialog_run");
    sym(g.widget_destroy, "gtk_widget_destroy");
    sym(g.clipboard_get, "gtk_clipboard_get");
    sym(g.clipboard_set_text, "gtk_clipboard_set_text");
    if (missing) {
      stdlog::Printf("gtk: no %s in libgtk-3.so.0", missing);
      return nullptr;
    }
    return &g;
  }();
  return api;
}

// The GTK thread; false when GTK could not start (no display, no GTK).
bool gtkReady() {
  static const bool ready = [] {
    if (!Getenv("DISPLAY").value_or("").size() && !Getenv("WAYLAND_DISPLAY").value_or("").size())
      return false;
    const gtkAPI* g = gtk();
    if (!g) return false;
    std::promise<bool> started;
    auto result = started.get_future();
    std::thread([&started, g] {
      bool ok = g->init_check(nullptr, nullptr);
      started.set_value(ok);
      if (ok) g->main();
    }).detach();
    return result.get();
  }();
  return ready;
}

// Runs fn on the GTK thread and returns its result.
template <class F>
auto onGtk(F fn) -> decltype(fn()) {
  using R = decltype(fn());
  struct Job {
    F fn;
    std::promise<R> done;
  } job{std::move(fn), {}};
  auto result = job.done.get_future();
  // Queued, never run here: GTK belongs to its own thread.
  g_idle_add(
      +[](gpointer p) -> gboolean {
        auto* j = static_cast<Job*>(p);
        j->done.set_value(j->fn());
        return G_SOURCE_REMOVE;
      },
      &job);
  return result.get();
}

}  // namespace

std::string SystemProgram(std::string_view rel) { return std::string(rel); }

std::vector<std::string> OpenCommand(std::string_view address) { return {"xdg-open", std::string(address)}; }

namespace detail {

Answer showMessageBox(BoxKind kind, std::string_view title, std::string_view message) {
  if (!gtkReady()) {
    stdlog::Printf("%s: %s", title, message);
    return kind == BoxKind::kQuestion ? Answer::kNo : Answer::kOK;
  }
  std::string t(title), m(message);
  return onGtk([&] {
    const gtkAPI& g = *gtk();
    bool question = kind == BoxKind::kQuestion;
    GtkMessageType type = question                  ? GTK_MESSAGE_QUESTION
                          : kind == BoxKind::kPlain ? GTK_MESSAGE_OTHER
                                                    : GTK_MESSAGE_ERROR;
    GtkWidget* d = g.message_dialog_new(nullptr, GTK_DIALOG_MODAL, type,
                                        question ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s", m.c_str());
    // A message dialog is a dialog and a window: plain casts, as the
    // checking casts would need GTK's type functions too.
    auto* window = reinterpret_cast<GtkWindow*>(d);
    auto* dialog = reinterpret_cast<GtkDialog*>(d);
    g.window_set_title(window, t.c_str());
    g.window_set_keep_above(window, TRUE);
    if (question) g.dialog_set_default_response(dialog, GTK_RESPONSE_NO);
    gint r = g.dialog_run(dialog);
    g.widget_destroy(d);
    switch (r) {
      case GTK_RESPONSE_OK:
        return Answer::kOK;
      case GTK_RESPONSE_YES:
        return Answer::kYes;
      case GTK_RESPONSE_NO:
        return Answer::kNo;
      default:
        return Answer::kCancel;  // closed
    }
  });
}

Error startProcess(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  GError* err = nullptr;
  // Without DO_NOT_REAP GLib reaps the child itself: nothing to wait for.
  if (!g_spawn_async(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &err)) {
    Error e = Error::New(Sprintf("exec: %q: %s", argv[0], err->message));
    g_error_free(err);
    return e;
  }
  return {};
}

}  // namespace detail

Error SetClipboardText(std::string_view text) {
  if (!gtkReady()) return errNoDisplay;
  std::string t(text);
  return onGtk([&] {
    const gtkAPI& g = *gtk();
    GtkClipboard* cb = g.clipboard_get(GDK_SELECTION_CLIPBOARD);
    g.clipboard_set_text(cb, t.c_str(), static_cast<gint>(t.size()));
    return Error{};
  });
}

}  // namespace wy::util::desktop
