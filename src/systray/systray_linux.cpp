// The notification area on Linux desktops: a StatusNotifierItem with its menu
// exported as com.canonical.dbusmenu, over GDBus. The menu is kept as a tree
// of items (MenuTree); each change is announced to the host.

#include <gio/gio.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <span>
#include <vector>

#include "base/fmt.h"
#include "base/strings.h"
#include "systray/menu_tree.h"
#include "systray/native.h"

namespace wy::systray {

namespace {

constexpr char kItemPath[] = "/StatusNotifierItem";
constexpr char kMenuPath[] = "/MenuBar";
constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";
constexpr char kWatcherPath[] = "/StatusNotifierWatcher";

constexpr char kIntrospection[] = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg type="i" name="parentId" direction="in"/>
      <arg type="i" name="recursionDepth" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="u" name="revision" direction="out"/>
      <arg type="(ia{sv}av)" name="layout" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="a(ia{sv})" name="properties" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="name" direction="in"/>
      <arg type="v" name="value" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" name="id" direction="in"/>
      <arg type="s" name="eventId" direction="in"/>
      <arg type="v" name="data" direction="in"/>
      <arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg type="a(isvu)" name="events" direction="in"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg type="i" name="id" direction="in"/>
      <arg type="b" name="needUpdate" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg type="ai" name="ids" direction="in"/>
      <arg type="ai" name="updatesNeeded" direction="out"/>
      <arg type="ai" name="idErrors" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg type="a(ia{sv})" name="updatedProps"/>
      <arg type="a(ias)" name="removedProps"/>
    </signal>
    <signal name="LayoutUpdated">
      <arg type="u" name="revision"/>
      <arg type="i" name="parent"/>
    </signal>
  </interface>
</node>)xml";

// One image of an icon: width, height and ARGB32 pixels in network byte order.
struct Pixmap {
  int32_t width = 0, height = 0;
  std::vector<uint8_t> argb;
};

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t{p[3]} << 24; }
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// The 32-bit and 24-bit images of an .ico file (PNG-compressed images are
// skipped: the host gets whatever plain images the file has).
std::expected<std::vector<Pixmap>, Error> decodeIco(std::span<const uint8_t> f) {
  if (f.size() < 6 || le16(&f[0]) != 0 || le16(&f[2]) != 1)
    return std::unexpected(Error::New("not an icon file"));
  std::vector<Pixmap> out;
  size_t count = le16(&f[4]);
  for (size_t i = 0; i < count && 6 + 16 * (i + 1) <= f.size(); i++) {
    const uint8_t* e = &f[6 + 16 * i];
    size_t size = le32(e + 8), off = le32(e + 12);
    if (off + size > f.size() || size < 40) continue;
    const uint8_t* d = &f[off];
    if (le32(d) != 40) continue;  // PNG or an unknown header
    int32_t w = static_cast<int32_t>(le32(d + 4)), h = static_cast<int32_t>(le32(d + 8)) / 2;
    uint16_t bpp = le16(d + 14);
    if (w <= 0 || h <= 0 || w > 1024 || h > 1024 || (bpp != 32 && bpp != 24)) continue;
    size_t stride = ((static_cast<size_t>(w) * bpp + 31) / 32) * 4;
    size_t maskStride = ((static_cast<size_t>(w) + 31) / 32) * 4;
    if (40 + stride * h + (bpp == 24 ? maskStride * h : 0) > size) continue;
    const uint8_t* px = d + 40;
    const uint8_t* mask = px + stride * h;
    Pixmap pm{w, h, std::vector<uint8_t>(static_cast<size_t>(w) * h * 4)};
    for (int32_t y = 0; y < h; y++) {
      const uint8_t* row = px + stride * (h - 1 - y);  // bottom row first
      for (int32_t x = 0; x < w; x++) {
        uint8_t* o = &pm.argb[(static_cast<size_t>(y) * w + x) * 4];
        const uint8_t* s = row + x * (bpp / 8);
        uint8_t alpha = 0xff;
        if (bpp == 32) {
          alpha = s[3];
        } else if (mask[maskStride * (h - 1 - y) + x / 8] & (0x80 >> (x % 8))) {
          alpha = 0;
        }
        o[0] = alpha, o[1] = s[2], o[2] = s[1], o[3] = s[0];
      }
    }
    out.push_back(std::move(pm));
  }
  if (out.empty()) return std::unexpected(Error::New("no usable image in icon file"));
  return out;
}

GVariant* pixmapsVariant(const std::vector<Pixmap>& pixmaps) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  for (const auto& p : pixmaps) {
    GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, p.argb.data(), p.argb.size(), 1);
    g_variant_builder_add(&b, "(ii@ay)", p.width, p.height, bytes);
  }
  return g_variant_builder_end(&b);
}

// dbusmenu reads "_" as a mnemonic mark.
std::string label(const std::string& title) {
  std::string out;
  for (char c : title) {
    out.push_back(c);
    if (c == '_') out.push_back('_');
  }
  return out;
}

class LinuxNative final : public Native {
 public:
  ~LinuxNative() override {
    unregister();
    if (node_) g_dbus_node_info_unref(node_);
    if (loop_) g_main_loop_unref(loop_);
    if (ctx_) g_main_context_unref(ctx_);
    if (conn_) g_object_unref(conn_);
  }

  Error Init(NativeEvents& events) override {
    events_ = &events;
    GError* err = nullptr;
    conn_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!conn_) return takeError(err);
    ctx_ = g_main_context_new();
    g_main_context_push_thread_default(ctx_);  // method calls arrive on the loop's thread
    loop_ = g_main_loop_new(ctx_, FALSE);
    node_ = g_dbus_node_info_new_for_xml(kIntrospection, &err);
    if (!node_) return takeError(err);
    static const GDBusInterfaceVTable vtable = {&onMethod, &onGetProperty, nullptr, {}};
    itemReg_ = g_dbus_connection_register_object(conn_, kItemPath, node_->interfaces[0], &vtable, this,
                                                 nullptr, &err);
    if (!itemReg_) return takeError(err);
    menuReg_ = g_dbus_connection_register_object(conn_, kMenuPath, node_->interfaces[1], &vtable, this,
                                                 nullptr, &err);
    if (!menuReg_) return takeError(err);
    busName_ = Sprintf("org.kde.StatusNotifierItem-%d-1", static_cast<int>(getpid()));
    nameOwner_ = g_bus_own_name_on_connection(conn_, busName_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr,
                                              nullptr, nullptr, nullptr);
    // Registers now and again whenever a watcher (re)appears.
    watcher_ = g_bus_watch_name_on_connection(conn_, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                              &onWatcherAppeared, nullptr, this, nullptr);
    return {};
  }

  Error CreateRootMenu() override {
    tree_.CreateRoot();
    return {};
  }

  Error InsertItem(uint32_t parent, uint32_t position, uint32_t id, const ItemLook& look) override {
    return layoutChangedUnless(tree_.Insert(parent, position, id, look));
  }

  Error InsertSeparator(uint32_t position, uint32_t id) override {
    return layoutChangedUnless(tree_.InsertSeparator(position, id));
  }

  Error UpdateItem(uint32_t parent, uint32_t id, const ItemLook& look) override {
    if (Error err = tree_.Update(parent, id, look)) return err;
    if (auto e = tree_.Get(id)) propertiesChanged(*e);
    return {};
  }

  Error RemoveItem(uint32_t parent, uint32_t id) override {
    return layoutChangedUnless(tree_.Remove(parent, id));
  }

  Error AddSubMenu(uint32_t id) override { return layoutChangedUnless(tree_.AddSubMenu(id)); }

  // The host learnt of the item's removal from the layout already; the id
  // stays unused, so a host that still asks for it gets "unknown menu item".
  void ForgetItem(uint32_t id) override { tree_.Forget(id); }

  // The panel takes pixels over D-Bus: pictures never touch the file system
  // (a shared temporary folder would let another user plant one).
  std::string IconFileDir() override { return ""; }
  std::expected<Handle, Error> LoadIconFromFile(const std::string& path) override {
    return std::unexpected(Error::New(Sprintf("open %s: icons are not read from files here", path)));
  }
  std::expected<Handle, Error> LoadIconFromBytes(std::span<const uint8_t> bytes) override {
    auto pixmaps = decodeIco(bytes);
    if (!pixmaps) return std::unexpected(pixmaps.error());
    std::lock_guard lock(mu_);
    icons_.push_back(std::move(*pixmaps));
    return icons_.size();  // 1-based
  }

  // Menu item pictures are not exported (dbusmenu wants PNG data).
  std::expected<Handle, Error> ItemPicture(Handle icon) override { return icon; }

  Error SetNotifyIcon(Handle icon) override {
    {
      std::lock_guard lock(mu_);
      if (icon == 0 || icon > icons_.size()) return Error::New("invalid icon handle");
      icon_ = icon;
    }
    emit(kItemPath, "org.kde.StatusNotifierItem", "NewIcon", nullptr);
    return {};
  }

  Error SetNotifyTip(const std::u16string& tip) override {
    {
      std::lock_guard lock(mu_);
      tip_ = Utf16ToUtf8(tip);
    }
    emit(kItemPath, "org.kde.StatusNotifierItem", "NewToolTip", nullptr);
    return {};
  }

  // The host opens the menu itself (ContextMenu or a click on the item).
  void ShowMenu() override {}

  void PostClose() override {
    if (!ctx_) return;
    // Always queued: the loop's thread runs it, even while the loop is not running yet.
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        +[](gpointer self) -> gboolean {
          static_cast<LinuxNative*>(self)->close();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(source, ctx_);
    g_source_unref(source);
  }

  Error Loop() override {
    if (!loop_) return Error::New("not initialised");
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(ctx_);  // pushed by Init on this thread
    return {};
  }

 private:
  static Error takeError(GError* err) {
    Error e = Error::New(err ? err->message : "unknown error");
    if (err) g_error_free(err);
    return e;
  }

  void unregister() {
    if (watcher_) g_bus_unwatch_name(watcher_);
    if (nameOwner_) g_bus_unown_name(nameOwner_);
    if (itemReg_) g_dbus_connection_unregister_object(conn_, itemReg_);
    if (menuReg_) g_dbus_connection_unregister_object(conn_, menuReg_);
    watcher_ = nameOwner_ = itemReg_ = menuReg_ = 0;
  }

  void close() {
    unregister();
    events_->OnExit();
    g_main_loop_quit(loop_);
  }

  Error layoutChangedUnless(Error err) {
    if (!err) layoutChanged();
    return err;
  }

  void emit(const char* path, const char* iface, const char* name, GVariant* args) {
    if (conn_) g_dbus_connection_emit_signal(conn_, nullptr, path, iface, name, args, nullptr);
  }

  // One LayoutUpdated for a burst of changes: a map of a thousand devices
  // changes a thousand entries at once, and each signal makes the panel fetch
  // the whole menu again.
  void layoutChanged() {
    ++revision_;
    if (!ctx_) return emitLayout();
    if (layoutPending_.exchange(true)) return;
    GSource* source = g_idle_source_new();
    g_source_set_callback(
        source,
        +[](gpointer self) -> gboolean {
          auto* n = static_cast<LinuxNative*>(self);
          n->layoutPending_ = false;  // a change after this schedules another signal
          n->emitLayout();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(source, ctx_);
    g_source_unref(source);
  }
  void emitLayout() {
    emit(kMenuPath, "com.canonical.dbusmenu", "LayoutUpdated", g_variant_new("(ui)", revision_.load(), 0));
  }

  void propertiesChanged(const MenuTree::Entry& e) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
    g_variant_builder_add(&b, "(i@a{sv})", static_cast<int32_t>(e.id), properties(e));
    emit(kMenuPath, "com.canonical.dbusmenu", "ItemsPropertiesUpdated",
         g_variant_new("(@a(ia{sv})@a(ias))", g_variant_builder_end(&b),
                       g_variant_new_array(G_VARIANT_TYPE("(ias)"), nullptr, 0)));
  }

  static GVariant* properties(const MenuTree::Entry& e) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    if (e.separator) {
      g_variant_builder_add(&b, "{sv}", "type", g_variant_new_string("separator"));
    } else {
      g_variant_builder_add(&b, "{sv}", "label", g_variant_new_string(label(e.look.title).c_str()));
      g_variant_builder_add(&b, "{sv}", "enabled", g_variant_new_boolean(e.look.enabled));
      if (e.look.checked) {
        g_variant_builder_add(&b, "{sv}", "toggle-type", g_variant_new_string("checkmark"));
        g_variant_builder_add(&b, "{sv}", "toggle-state", g_variant_new_int32(1));
      }
      if (e.hasSubMenu) {
        g_variant_builder_add(&b, "{sv}", "children-display", g_variant_new_string("submenu"));
      }
    }
    g_variant_builder_add(&b, "{sv}", "visible", g_variant_new_boolean(TRUE));
    return g_variant_builder_end(&b);
  }

  // (ia{sv}av) for an entry (none: the root) and its sub-menu, depth levels
  // deep (-1: all).
  GVariant* layout(int32_t id, const MenuTree::Entry* e, int depth) {
    GVariantBuilder children;
    g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
    if ((!e || e->hasSubMenu) && depth != 0) {
      for (const auto& child : tree_.Children(static_cast<uint32_t>(id))) {
        g_variant_builder_add(&children, "v", layout(static_cast<int32_t>(child.id), &child, depth - 1));
      }
    }
    GVariant* props;
    if (e) {
      props = properties(*e);
    } else {
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
      g_variant_builder_add(&b, "{sv}", "children-display", g_variant_new_string("submenu"));
      props = g_variant_builder_end(&b);
    }
    return g_variant_new("(i@a{sv}@av)", id, props, g_variant_builder_end(&children));
  }

  static void onWatcherAppeared(GDBusConnection* conn, const gchar*, const gchar*, gpointer self) {
    auto* n = static_cast<LinuxNative*>(self);
    g_dbus_connection_call(conn, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", n->busName_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1,
                           nullptr, nullptr, nullptr);
  }

  static void onMethod(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                       GVariant* params, GDBusMethodInvocation* inv, gpointer self) {
    static_cast<LinuxNative*>(self)->method(method, params, inv);
  }

  void method(std::string_view m, GVariant* params, GDBusMethodInvocation* inv) {
    if (m == "Activate") {
      events_->OnIconClick(true);
    } else if (m == "ContextMenu" || m == "SecondaryActivate" || m == "Scroll") {
      // The host shows the exported menu on its own.
    } else if (m == "GetLayout") {
      int32_t parent, depth;
      GVariant* names = nullptr;
      g_variant_get(params, "(ii@as)", &parent, &depth, &names);
      g_variant_unref(names);
      GVariant* tree;
      if (parent == 0) {
        tree = layout(0, nullptr, depth);
      } else {
        auto e = tree_.Find(static_cast<uint32_t>(parent));
        if (!e) {
          return g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                       "unknown menu item %d", parent);
        }
        tree = layout(parent, &*e, depth);
      }
      return g_dbus_method_invocation_return_value(inv,
                                                   g_variant_new("(u@(ia{sv}av))", revision_.load(), tree));
    } else if (m == "GetGroupProperties") {
      GVariantIter* ids = nullptr;
      GVariant* names = nullptr;
      g_variant_get(params, "(ai@as)", &ids, &names);
      g_variant_unref(names);
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
      int32_t id;
      while (g_variant_iter_next(ids, "i", &id)) {
        if (auto e = tree_.Find(static_cast<uint32_t>(id))) {
          g_variant_builder_add(&b, "(i@a{sv})", id, properties(*e));
        }
      }
      g_variant_iter_free(ids);
      return g_dbus_method_invocation_return_value(inv,
                                                   g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&b)));
    } else if (m == "GetProperty") {
      int32_t id;
      const gchar* name;
      g_variant_get(params, "(i&s)", &id, &name);
      auto e = tree_.Find(static_cast<uint32_t>(id));
      GVariant* value = nullptr;
      if (e) {
        GVariant* props = g_variant_ref_sink(properties(*e));
        value = g_variant_lookup_value(props, name, nullptr);
        g_variant_unref(props);
      }
      if (!value) {
        return g_dbus_method_invocation_return_error(inv, G_DBUS_ERROR, G_DBUS_ERROR_INVALID_ARGS,
                                                     "no property %s on %d", name, id);
      }
      GVariant* reply = g_variant_new("(v)", value);  // takes a reference of its own
      g_variant_unref(value);
      return g_dbus_method_invocation_return_value(inv, reply);
    } else if (m == "Event") {
      int32_t id;
      const gchar* event;
      GVariant* data = nullptr;
      uint32_t ts;
      g_variant_get(params, "(i&svu)", &id, &event, &data, &ts);
      g_variant_unref(data);
      if (std::strcmp(event, "clicked") == 0) events_->OnMenuCommand(static_cast<uint32_t>(id));
    } else if (m == "EventGroup") {
      GVariantIter* events = nullptr;
      g_variant_get(params, "(a(isvu))", &events);
      int32_t id;
      const gchar* event;
      GVariant* data;
      uint32_t ts;
      while (g_variant_iter_next(events, "(i&svu)", &id, &event, &data, &ts)) {
        if (std::strcmp(event, "clicked") == 0) events_->OnMenuCommand(static_cast<uint32_t>(id));
        g_variant_unref(data);
      }
      g_variant_iter_free(events);
      return g_dbus_method_invocation_return_value(
          inv, g_variant_new("(@ai)", g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0)));
    } else if (m == "AboutToShow") {
      return g_dbus_method_invocation_return_value(inv, g_variant_new("(b)", FALSE));
    } else if (m == "AboutToShowGroup") {
      GVariant* empty1 = g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0);
      GVariant* empty2 = g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0);
      return g_dbus_method_invocation_return_value(inv, g_variant_new("(@ai@ai)", empty1, empty2));
    }
    g_dbus_method_invocation_return_value(inv, nullptr);
  }

  static GVariant* onGetProperty(GDBusConnection*, const gchar*, const gchar*, const gchar* iface,
                                 const gchar* prop, GError**, gpointer self) {
    return static_cast<LinuxNative*>(self)->property(iface, prop);
  }

  GVariant* property(std::string_view iface, std::string_view p) {
    if (iface == "com.canonical.dbusmenu") {
      if (p == "Version") return g_variant_new_uint32(3);
      if (p == "TextDirection") return g_variant_new_string("ltr");
      if (p == "Status") return g_variant_new_string("normal");
      return g_variant_new_strv(nullptr, 0);
    }
    std::lock_guard lock(mu_);
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string("wyrelink-gui");
    if (p == "Title") return g_variant_new_string(tip_.c_str());
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    if (p == "IconName") return g_variant_new_string("");
    if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
    if (p == "Menu") return g_variant_new_object_path(kMenuPath);
    static const std::vector<Pixmap> kNone;
    const auto& pixmaps = icon_ ? icons_[icon_ - 1] : kNone;
    if (p == "IconPixmap") return pixmapsVariant(pixmaps);
    if (p == "ToolTip") {
      return g_variant_new("(s@a(iiay)ss)", "", pixmapsVariant(kNone), tip_.c_str(), "");
    }
    return nullptr;
  }

  NativeEvents* events_ = nullptr;
  MenuTree tree_;
  std::atomic<uint32_t> revision_{1};
  std::atomic<bool> layoutPending_{false};
  GDBusConnection* conn_ = nullptr;
  GMainContext* ctx_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  guint itemReg_ = 0, menuReg_ = 0, nameOwner_ = 0, watcher_ = 0;
  std::string busName_;
  std::mutex mu_;
  std::vector<std::vector<Pixmap>> icons_;
  Handle icon_ = 0;
  std::string tip_;
};

}  // namespace

std::unique_ptr<Native> NewNative() { return std::make_unique<LinuxNative>(); }

}  // namespace wy::systray
