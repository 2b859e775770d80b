// Notify against a notification service of the test's own on a private
// session bus (dbus-run-session).

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "beeep/beeep.h"

namespace wy::beeep {
namespace {

constexpr char kXml[] = R"xml(<node><interface name="org.freedesktop.Notifications">
<method name="Notify"><arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
<arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
<arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/></method>
</interface></node>)xml";

struct Server {
  std::mutex mu;
  std::vector<std::string> seen;  // "summary|body|icon"

  static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* p,
                     GDBusMethodInvocation* inv, gpointer self) {
    const gchar *app, *icon, *summary, *body;
    guint32 replaces;
    gint32 timeout;
    GVariant *actions, *hints;
    g_variant_get(p, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                  &timeout);
    g_variant_unref(actions);
    g_variant_unref(hints);
    auto* s = static_cast<Server*>(self);
    std::lock_guard lock(s->mu);
    s->seen.push_back(std::string(summary) + "|" + body + "|" + icon);
    g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", 7u));
  }
};

TEST(BeeepDBusTest, NotifyReachesTheService) {
  ASSERT_TRUE(getenv("DBUS_SESSION_BUS_ADDRESS")) << "run under dbus-run-session";
  EXPECT_EQ(detail::show({"t", "m", ""}).Message().rfind("beeep: ", 0), 0u);  // no service yet

  Server server;
  GMainContext* ctx = g_main_context_new();
  GMainLoop* loop = g_main_loop_new(ctx, FALSE);
  std::promise<void> owned;
  std::thread serve([&] {
    g_main_context_push_thread_default(ctx);
    GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
        getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable vt = {&Server::onCall, nullptr, nullptr, {}};
    g_dbus_connection_register_object(conn, "/org/freedesktop/Notifications", node->interfaces[0], &vt,
                                      &server, nullptr, nullptr);
    GVariant* r = g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "RequestName",
                                              g_variant_new("(su)", "org.freedesktop.Notifications", 0u),
                                              nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (r) g_variant_unref(r);
    owned.set_value();
    g_main_loop_run(loop);
    g_dbus_connection_close_sync(conn, nullptr, nullptr);
    g_object_unref(conn);
    g_dbus_node_info_unref(node);
    g_main_context_pop_thread_default(ctx);
  });
  owned.get_future().wait();

  EXPECT_FALSE(Notify("织岚", "已连接\n第二行", ""));
  detail::drain();
  g_main_loop_quit(loop);
  serve.join();
  g_main_loop_unref(loop);
  g_main_context_unref(ctx);
  ASSERT_EQ(server.seen.size(), 1u);
  EXPECT_EQ(server.seen[0], "织岚|已连接\n第二行|");
}

}  // namespace
}  // namespace wy::beeep
