// The web engine module of the Linux port (engine_linux.h): a GTK 3 window
// holding a WebKitGTK view. The window has no decorations; its outer border
// resizes it and the page's top strip moves it, as the shared hit test says.
// window.external.invoke reaches the host through a script message handler;
// the view's navigation and new-window requests are put to the host, whose
// bridge decides them. Built as a shared object of its own, loaded only by the
// window process.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <mutex>
#include <thread>

#include "cmd/wyrelink-gui/webview/engine_linux.h"
#include "cmd/wyrelink-gui/webview/hittest.h"

namespace wy::webview::engine {

namespace {

// Gives every document window.external.invoke(text), the host's way in on
// every engine. WebKit has a window.external of its own; invoke is added to it,
// or the object is replaced where the engine does not allow that.
constexpr char kExternalScript[] = R"js((function() {
  var invoke = function(s) { window.webkit.messageHandlers.external.postMessage(s); };
  try { window.external.invoke = invoke; } catch (e) {}
  if (!window.external || window.external.invoke !== invoke) {
    Object.defineProperty(window, 'external', {value: {invoke: invoke}, configurable: true, writable: true});
  }
})();)js";

// Work dispatched to the UI thread, run in the order of the calls. The GLib
// sources that drain it share it, so a drain that comes after the web view is
// gone finds it closed.
struct DispatchQueue {
  std::mutex mu;
  std::deque<std::function<void()>> work;
  bool scheduled = false;  // a drain is pending in the main loop
  bool closed = false;
};

gboolean drainQueue(gpointer p) {
  auto& q = *static_cast<std::shared_ptr<DispatchQueue>*>(p);
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard l(q->mu);
    batch.swap(q->work);
    q->scheduled = false;
  }
  for (auto& fn : batch) {
    {
      std::lock_guard l(q->mu);
      if (q->closed) break;
    }
    fn();
  }
  return G_SOURCE_REMOVE;
}

GdkWindowEdge edgeOf(Hit h) {
  switch (h) {
    case Hit::kLeft:
      return GDK_WINDOW_EDGE_WEST;
    case Hit::kRight:
      return GDK_WINDOW_EDGE_EAST;
    case Hit::kTop:
      return GDK_WINDOW_EDGE_NORTH;
    case Hit::kBottom:
      return GDK_WINDOW_EDGE_SOUTH;
    case Hit::kTopLeft:
      return GDK_WINDOW_EDGE_NORTH_WEST;
    case Hit::kTopRight:
      return GDK_WINDOW_EDGE_NORTH_EAST;
    case Hit::kBottomLeft:
      return GDK_WINDOW_EDGE_SOUTH_WEST;
    default:
      return GDK_WINDOW_EDGE_SOUTH_EAST;
  }
}

class GtkWebView final : public View {
 public:
  GtkWebView(bool debug, Events events)
      : queue_(std::make_shared<DispatchQueue>()),
        events_(std::move(events)),
        ui_(std::this_thread::get_id()) {
    content_ = webkit_user_content_manager_new();
    g_signal_connect(content_, "script-message-received::external", G_CALLBACK(onMessage), this);
    webkit_user_content_manager_register_script_message_handler(content_, "external");
    Init(kExternalScript);

    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content_));
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, debug);
    // The page's copy buttons read and write the clipboard, as they may under WebView2.
    webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
    // A small window of text and lists: drawn without OpenGL, so neither
    // process loads a GL driver (with Mesa's software one that is LLVM, 8 MB
    // of private pages in the window process alone).
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    if (!debug) g_signal_connect(view_, "context-menu", G_CALLBACK(+[] { return TRUE; }), nullptr);
    gtk_widget_add_events(GTK_WIDGET(view_), GDK_BUTTON_PRESS_MASK);
    g_signal_connect(view_, "button-press-event", G_CALLBACK(onButtonPress), this);
    // Every frame's navigations and every new window pass here; a refused new
    // window is never created.
    g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(window_), FALSE);
    gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_CENTER);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "destroy", G_CALLBACK(onDestroy), this);
  }

  ~GtkWebView() override {
    {
      std::lock_guard l(queue_->mu);
      queue_->closed = true;
      queue_->work.clear();
    }
    if (window_) gtk_widget_destroy(window_);
    g_signal_handlers_disconnect_by_data(content_, this);
    g_object_unref(content_);
  }

  void Destroy() override {
    onUiThread([this] {
      if (window_) gtk_widget_destroy(window_);
    });
  }

  void Dispatch(std::function<void()> fn) override {
    std::lock_guard l(queue_->mu);
    if (queue_->closed) return;
    queue_->work.push_back(std::move(fn));
    if (queue_->scheduled) return;
    queue_->scheduled = true;
    // The default context, also from other threads; never run at once, even
    // from the UI thread, so replies settle after the current call returns.
    g_idle_add_full(G_PRIORITY_DEFAULT, drainQueue, new std::shared_ptr<DispatchQueue>(queue_),
                    [](gpointer p) { delete static_cast<std::shared_ptr<DispatchQueue>*>(p); });
  }

  void Eval(std::string_view js) override {
    if (!window_) return;
    webkit_web_view_evaluate_javascript(view_, js.data(), static_cast<gssize>(js.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }

  void Init(std::string_view js) override {
    const std::string text(js);
    WebKitUserScript* s =
        webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, s);
    webkit_user_script_unref(s);
  }

  void Load(std::string_view url) override {
    if (window_) webkit_web_view_load_uri(view_, std::string(url).c_str());
  }

  void Run() override {
    if (!window_) return;
    gtk_widget_show_all(window_);
    gtk_main();
  }

  void SetSize(int width, int height, int hint) override {
    if (!window_) return;
    GtkWindow* w = GTK_WINDOW(window_);
    GdkGeometry g{};
    switch (hint) {
      case 2:  // minimum
        g.min_width = width;
        g.min_height = height;
        gtk_window_set_geometry_hints(w, nullptr, &g, GDK_HINT_MIN_SIZE);
        return;
      case 3:  // maximum
        g.max_width = width;
        g.max_height = height;
        gtk_window_set_geometry_hints(w, nullptr, &g, GDK_HINT_MAX_SIZE);
        return;
      case 1:  // fixed
        gtk_window_set_resizable(w, FALSE);
        gtk_widget_set_size_request(window_, width, height);
        return;
      default:  // resizable
        gtk_window_set_resizable(w, TRUE);
        gtk_window_set_default_size(w, width, height);
        gtk_window_resize(w, width, height);
        return;
    }
  }

  void SetTitle(std::string_view title) override {
    if (window_) gtk_window_set_title(GTK_WINDOW(window_), std::string(title).c_str());
  }

  void Terminate() override {
    onUiThread([] {
      if (gtk_main_level() > 0) gtk_main_quit();
    });
  }

  void* Window() override { return window_; }

 private:
  // fn at once on the UI thread, else dispatched there.
  void onUiThread(std::function<void()> fn) {
    if (std::this_thread::get_id() == ui_) {
      fn();
    } else {
      Dispatch(std::move(fn));
    }
  }

  static void onMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
    // Only a single string comes from invoke; anything else is not ours.
    JSCValue* v = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_string(v)) return;
    gchar* text = jsc_value_to_string(v);
    const std::string message(text);
    g_free(text);
    // The engine does not say which frame sent the message: the page shown in
    // the view must be ours. Frames of other origins never load (below).
    auto* me = static_cast<GtkWebView*>(self);
    const gchar* uri = me->view_ ? webkit_web_view_get_uri(me->view_) : nullptr;
    me->events_.message(message, uri ? uri : "");
  }

  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                                 WebKitPolicyDecisionType type, gpointer self) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      return FALSE;  // responses: the engine's default
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    const std::string url = uri ? uri : "";
    // A click on a link, not a script running while the page still counts as
    // clicked (the engine's gesture outlives the click by a while).
    const bool user =
        webkit_navigation_action_is_user_gesture(action) &&
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED &&
        !webkit_navigation_action_is_redirect(action);
    const bool newWindow = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    if (static_cast<GtkWebView*>(self)->events_.navigate(url, user, newWindow) && !newWindow) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  static gboolean onButtonPress(GtkWidget* widget, GdkEventButton* e, gpointer self) {
    GtkWindow* w = GTK_WINDOW(static_cast<GtkWebView*>(self)->window_);
    if (e->button != GDK_BUTTON_PRIMARY) return FALSE;
    GtkAllocation a;
    gtk_widget_get_allocation(widget, &a);
    const bool maximized = gtk_window_is_maximized(w);
    const Hit hit =
        HitTest(static_cast<int>(e->x), static_cast<int>(e->y), {0, 0, a.width, a.height}, maximized);
    if (hit == Hit::kClient) return FALSE;
    const int x = static_cast<int>(e->x_root), y = static_cast<int>(e->y_root);
    if (hit != Hit::kCaption) {
      if (e->type == GDK_BUTTON_PRESS) gtk_window_begin_resize_drag(w, edgeOf(hit), e->button, x, y, e->time);
    } else if (e->type == GDK_2BUTTON_PRESS) {
      // As a title bar does.
      maximized ? gtk_window_unmaximize(w) : gtk_window_maximize(w);
    } else if (e->type == GDK_BUTTON_PRESS) {
      gtk_window_begin_move_drag(w, e->button, x, y, e->time);
    }
    return TRUE;
  }

  static void onDestroy(GtkWidget*, gpointer self) {
    auto* me = static_cast<GtkWebView*>(self);
    me->window_ = nullptr;
    me->view_ = nullptr;
    if (gtk_main_level() > 0) gtk_main_quit();
  }

  std::shared_ptr<DispatchQueue> queue_;
  Events events_;
  std::thread::id ui_;
  WebKitUserContentManager* content_ = nullptr;  // our reference
  WebKitWebView* view_ = nullptr;                // owned by window_
  GtkWidget* window_ = nullptr;                  // none once destroyed
};

View* newView(bool debug, Events events, std::string* error) {
  if (!gtk_init_check(nullptr, nullptr)) {
    *error = "gtk: cannot open display";
    return nullptr;
  }
  // The page may come from elsewhere (a debug address): its process gets no
  // more of the machine than a browser tab would. Only before the first view.
  // A second view (tests make several) finds it on already.
  WebKitWebContext* context = webkit_web_context_get_default();
  if (!webkit_web_context_get_sandbox_enabled(context)) webkit_web_context_set_sandbox_enabled(context, TRUE);
  return new GtkWebView(debug, std::move(events));
}

void bringToFront(void* window) {
  if (!window) return;
  GtkWindow* w = GTK_WINDOW(window);
  GdkWindow* gw = gtk_widget_get_window(GTK_WIDGET(w));
  if (gw && (gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED)) {
    gtk_window_deiconify(w);
    return;
  }
  // Above all others for a moment, then back among the normal windows.
  gtk_window_set_keep_above(w, TRUE);
  gtk_window_set_keep_above(w, FALSE);
  gtk_window_present(w);
}

void command(void* window, Command cmd) {
  GtkWindow* w = static_cast<GtkWindow*>(window);
  if (!w) return;
  switch (cmd) {
    case Command::kDrag: {
      // A move that follows the pointer while the button is held, as a
      // press in a title bar starts it.
      GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
      GdkSeat* seat = gdk_display_get_default_seat(display);
      GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
      if (!pointer) return;
      gdk_seat_ungrab(seat);
      gint x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      gtk_window_begin_move_drag(w, 1, x, y, GDK_CURRENT_TIME);
      return;
    }
    case Command::kMaximize:
      gtk_window_maximize(w);
      return;
    case Command::kMinimize:
      gtk_window_iconify(w);
      return;
    case Command::kRestore:
      gtk_window_unmaximize(w);
      gtk_window_deiconify(w);
      return;
    case Command::kClose:
      gtk_window_close(w);
      return;
  }
}

}  // namespace

}  // namespace wy::webview::engine

// The module's one entry point; everything else in it is hidden.
extern "C" __attribute__((visibility("default"))) const wy::webview::engine::Module*
wyrelink_gui_webview_engine() {
  using namespace wy::webview::engine;
  static const Module m{kABI, &newView, &bringToFront, &command};
  return &m;
}
