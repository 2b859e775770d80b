#!/usr/bin/python3
"""A notification-area host for tests, on the session bus: it is the
StatusNotifierWatcher that items register with, and it reads and drives the
registered item the way a desktop panel does. Driven over stdin, one command a
line; every answer is one JSON line on stdout.

  (start)          -> {"registered": "<bus name>"} once an item registers
  layout [ID [D]]  -> the menu tree from GetLayout(ID, D, []); ID 0 and depth -1
                      (everything) when left out
  click ID         -> sends Event(ID, "clicked") -> {"ok": true}
  activate         -> calls Activate(0, 0)       -> {"ok": true}
  item             -> {"tooltip": ..., "pixmaps": [[w, h, "AARRGGBB of the first pixel"]]}
  clear            -> forgets the signals the item sent so far -> {"ok": true}
  wait SIGNAL      -> {"signal": SIGNAL} once the item has sent it since the last clear
  restart-watcher  -> drops the watcher name and takes it again; answers like (start)
"""
import json
import sys

from gi.repository import Gio, GLib

WATCHER = "org.kde.StatusNotifierWatcher"
XML = """<node><interface name="org.kde.StatusNotifierWatcher">
<method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
<method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
<property name="RegisteredStatusNotifierItems" type="as" access="read"/>
<property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
<property name="ProtocolVersion" type="i" access="read"/>
</interface></node>"""

bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
ctx = GLib.MainContext.default()
state = {"item": None, "signals": [], "owner": 0}


def out(obj):
    sys.stdout.write(json.dumps(obj, ensure_ascii=False) + "\n")
    sys.stdout.flush()


def on_call(conn, sender, path, iface, method, params, inv):
    if method == "RegisterStatusNotifierItem":
        state["item"] = params.unpack()[0]
    inv.return_value(None)


def on_get(conn, sender, path, iface, prop):
    if prop == "RegisteredStatusNotifierItems":
        return GLib.Variant("as", [state["item"]] if state["item"] else [])
    if prop == "IsStatusNotifierHostRegistered":
        return GLib.Variant("b", True)
    return GLib.Variant("i", 0)


node = Gio.DBusNodeInfo.new_for_xml(XML)
bus.register_object("/StatusNotifierWatcher", node.interfaces[0], on_call, on_get, None)


def on_signal(conn, sender, path, iface, name, params):
    state["signals"].append(name)


bus.signal_subscribe(None, None, None, None, None, Gio.DBusSignalFlags.NONE, on_signal)


def pump_until(cond, seconds=20):
    deadline = GLib.get_monotonic_time() + seconds * 1000000
    while not cond() and GLib.get_monotonic_time() < deadline:
        ctx.iteration(False) or GLib.usleep(2000)
    return cond()


def own():
    state["item"] = None
    state["owner"] = Gio.bus_own_name_on_connection(bus, WATCHER, Gio.BusNameOwnerFlags.NONE, None, None)
    if pump_until(lambda: state["item"] is not None):
        out({"registered": state["item"]})
    else:
        out({"error": "no item registered"})


def call(path, iface, method, args, reply):
    return bus.call_sync(state["item"], path, iface, method, args, reply, Gio.DBusCallFlags.NONE, 10000, None)


def node_json(v):
    ident, props, children = v
    return {"id": ident, **props, "children": [node_json(c) for c in children]}


def command(line):
    words = line.split()
    if not words:
        return
    cmd = words[0]
    if cmd == "layout":
        rev, tree = call("/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                         GLib.Variant("(iias)", (int(words[1]) if len(words) > 1 else 0,
                                                 int(words[2]) if len(words) > 2 else -1, [])),
                         GLib.VariantType("(u(ia{sv}av))")).unpack()
        out(node_json(tree))
    elif cmd == "property":
        try:
            value = call("/MenuBar", "com.canonical.dbusmenu", "GetProperty",
                         GLib.Variant("(is)", (int(words[1]), words[2])), GLib.VariantType("(v)")).unpack()[0]
            out({"value": value})
        except GLib.Error as e:
            out({"error": e.message})
    elif cmd == "click":
        call("/MenuBar", "com.canonical.dbusmenu", "Event",
             GLib.Variant("(isvu)", (int(words[1]), "clicked", GLib.Variant("i", 0), 0)), None)
        out({"ok": True})
    elif cmd == "activate":
        call("/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate", GLib.Variant("(ii)", (0, 0)), None)
        out({"ok": True})
    elif cmd == "item":
        def get(prop):
            return call("/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                        GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", prop)),
                        GLib.VariantType("(v)")).unpack()[0]
        pixmaps = [[w, h, bytes(data[:4]).hex()] for w, h, data in get("IconPixmap")]
        out({"tooltip": get("ToolTip")[2], "pixmaps": pixmaps, "menu": get("Menu")})
    elif cmd == "clear":
        # Signals sent before the reply to this call arrive before it.
        call("/MenuBar", "org.freedesktop.DBus.Peer", "Ping", None, None)
        while ctx.pending():
            ctx.iteration(False)
        state["signals"].clear()
        out({"ok": True})
    elif cmd == "wait":
        name = words[1]
        ok = pump_until(lambda: name in state["signals"])
        out({"signal": name} if ok else {"error": "no " + name})
    elif cmd == "restart-watcher":
        Gio.bus_unown_name(state["owner"])
        pump_until(lambda: False, 0.2)
        own()
    else:
        out({"error": "unknown command " + cmd})


own()
for line in sys.stdin:
    pump_until(lambda: True, 0)
    try:
        command(line)
    except GLib.Error as e:
        out({"error": e.message})
