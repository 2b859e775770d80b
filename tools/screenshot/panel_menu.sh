#!/usr/bin/env bash
# The tray menu as a Linux user sees it: a real desktop panel (xfce4-panel
# with its notification-area plugin) on a virtual display and a private
# session bus, the tray program against the daemon stand-in, the icon right
# clicked, and the screen written to a PNG.
#
# usage: panel_menu.sh <wyrelink-gui> <wyrelink-standin> <out.png>
# Runs itself again under dbus-run-session and its own Xvfb.
set -euo pipefail
gui=$(realpath "$1")
standin=$(realpath "$2")
out=$(realpath -m "$3")
here=$(cd "$(dirname "$0")" && pwd)

# The bus starts xfconfd (the panel's settings) on demand with the bus's own
# environment: the settings folder is chosen before the bus starts.
if [ -z "${WY_PANEL_WORK:-}" ]; then
  WY_PANEL_WORK=$(mktemp -d)
  export WY_PANEL_WORK XDG_CONFIG_HOME=$WY_PANEL_WORK/config
  exec xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- "$0" "$@"
fi

work=$WY_PANEL_WORK
pids=()
finish() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap finish EXIT

# One panel along the top: a spacer that takes the room, then the
# notification area at the right end.
export XDG_RUNTIME_DIR=$work/run
mkdir -p "$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
cat >"$XDG_CONFIG_HOME/xfce4/xfconf/xfce-perchannel-xml/xfce4-panel.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="32"/>
      <property name="icon-size" type="uint" value="24"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
        <value type="int" value="2"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="separator">
      <property name="expand" type="bool" value="true"/>
      <property name="style" type="uint" value="0"/>
    </property>
    <property name="plugin-2" type="string" value="systray">
      <property name="square-icons" type="bool" value="true"/>
    </property>
  </property>
</channel>
EOF

xfce4-panel >"$work/panel.log" 2>&1 &
pids+=($!)
port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
"$standin" --port "$port" --peers 8 >"$work/standin.log" 2>&1 &
pids+=($!)
# The login address is "opened" by fetching it, which completes the
# stand-in's login.
mkdir -p "$work/bin"
# shellcheck disable=SC2016 # "$1" is the stub's own argument
printf '#!/bin/sh\n/usr/bin/python3 -c "import sys,urllib.request; urllib.request.urlopen(sys.argv[1]).read()" "$1"\n' \
  >"$work/bin/xdg-open"
chmod +x "$work/bin/xdg-open"
sleep 2
PATH=$work/bin:$PATH WY_DEBUG_DAEMON_PORT=$port WY_LOG_TARGET=http://127.0.0.1:9 "$gui" -startup \
  >"$work/tray.log" 2>&1 &
pids+=($!)

# Log in through the menu the panel reads (the program's dbusmenu), as a
# click on the login item would, then wait for the device list.
/usr/bin/python3 - <<'PY'
import time
from gi.repository import Gio, GLib
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)

def call(dest, path, iface, method, args, reply):
    return bus.call_sync(dest, path, iface, method, args, GLib.VariantType(reply), 0, 5000, None).unpack()

def find(node, text):
    if node[1].get("label") == text:
        return node[0]
    for c in node[2]:
        got = find(c, text)
        if got is not None:
            return got
    return None

def layout(item):
    name, _, path = item.partition("/")
    menu = call(name, "/" + (path or "StatusNotifierItem"), "org.freedesktop.DBus.Properties", "Get",
                GLib.Variant("(ss)", ("org.kde.StatusNotifierItem", "Menu")), "(v)")[0]
    return name, menu, call(name, menu, "com.canonical.dbusmenu", "GetLayout",
                            GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")[1]

deadline = time.time() + 60
clicked = False
while time.time() < deadline:
    try:
        items = call("org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties",
                     "Get", GLib.Variant("(ss)", ("org.kde.StatusNotifierWatcher", "RegisteredStatusNotifierItems")),
                     "(v)")[0]
        if items:
            name, menu, tree = layout(items[0])
            login = find(tree, "登录织岚网络")
            if login is not None and not clicked:
                call(name, menu, "com.canonical.dbusmenu", "Event",
                     GLib.Variant("(isvu)", (login, "clicked", GLib.Variant("s", ""), 0)), "()")
                clicked = True
            if find(tree, "断开网络") is not None:
                break
    except GLib.Error:
        pass
    time.sleep(0.3)
else:
    raise SystemExit("panel_menu: the tray did not reach the connected state")
PY

# The icon sits at the panel's right end; right click opens the menu the
# panel draws.
sleep 1
xdotool mousemove 1262 16 click 3
sleep 2
/usr/bin/python3 "$here/screenshot.py" "$work/screen.png"
/usr/bin/python3 "$here/crop.py" "$work/screen.png" "$out" --keep-right 520
