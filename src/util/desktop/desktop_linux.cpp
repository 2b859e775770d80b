// Message boxes and the clipboard through GTK when a display is there, the
// link opener through xdg-open. GTK runs on a thread of its own (its main loop
// also serves the clipboard to other programs); callers hand it work and wait.
// Without a display a box is written to standard error and answered with its
// default button (OK, or No for a question), and the clipboard reports an error.

#include <gtk/gtk.h>

#include <future>
#include <mutex>
#include <thread>

#include "base/fmt.h"
#include "base/os.h"
#include "base/stdlog.h"
#include "util/desktop/desktop.h"

namespace wy::util::desktop {

namespace {

const Error errNoDisplay = Error::New("no display");

// The GTK thread; false when GTK could not start (no display).
bool gtkReady() {
  static const bool ready = [] {
    if (!Getenv("DISPLAY").value_or("").size() && !Getenv("WAYLAND_DISPLAY").value_or("").size())
      return false;
    std::promise<bool> started;
    auto result = started.get_future();
    std::thread([&started] {
      bool ok = gtk_init_check(nullptr, nullptr);
      started.set_value(ok);
      if (ok) gtk_main();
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
    bool question = kind == BoxKind::kQuestion;
    GtkMessageType type = question                  ? GTK_MESSAGE_QUESTION
                          : kind == BoxKind::kPlain ? GTK_MESSAGE_OTHER
                                                    : GTK_MESSAGE_ERROR;
    GtkWidget* d = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type,
                                          question ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s", m.c_str());
    gtk_window_set_title(GTK_WINDOW(d), t.c_str());
    gtk_window_set_keep_above(GTK_WINDOW(d), TRUE);
    if (question) gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_NO);
    gint r = gtk_dialog_run(GTK_DIALOG(d));
    gtk_widget_destroy(d);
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
    GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(cb, t.c_str(), static_cast<gint>(t.size()));
    return Error{};
  });
}

}  // namespace wy::util::desktop
