// Notifications through the desktop's notification service on the session bus.

#include <gio/gio.h>

#include "beeep/beeep.h"

namespace wy::beeep::detail {

Error show(const Note& note) {
  GError* err = nullptr;
  GDBusConnection* conn = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (conn) {
    const std::string &t = note.title, &m = note.message;
    std::string icon = pathAbs(note.icon);
    GVariant* reply = g_dbus_connection_call_sync(
        conn, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "Notify",
        g_variant_new("(susssasa{sv}i)", "", 0u, icon.c_str(), t.c_str(), m.c_str(), nullptr, nullptr, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
    if (reply) g_variant_unref(reply);
    g_object_unref(conn);
  }
  if (!err) return {};
  Error e = Error::New(std::string("beeep: ") + err->message);
  g_error_free(err);
  return e;
}

}  // namespace wy::beeep::detail
