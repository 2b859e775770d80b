#!/usr/bin/python3
"""The window on Linux, end to end: the tray program opens its window process
(the page in WebKitGTK) on an X display, against the daemon stand-in with 50
peers, and the test drives it with real X input the way a user does: a click on
the page's connect button, a second start of the program, closing the window,
opening it again, and the tray dying under an open window. Then a page served on
loopback through WYRELINK_DEBUG_GUI_URL that tries to take the window, with its
host functions, to a second loopback origin.

  window_linux.py WYRELINK_GUI WYRELINK_STANDIN SNI_HOST SCREENSHOT.png
Run under xvfb-run and dbus-run-session. Exits 0 when every check passed.
"""
import base64
import ctypes
import ctypes.util
import json
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import gi

gi.require_version("Gdk", "3.0")
from gi.repository import Gdk  # noqa: E402

gui, standin_exe, sni_host, shot_path = sys.argv[1:5]
work = tempfile.mkdtemp(prefix="wy-e2e-window-")
failures = []
TITLE = "织岚智能组网"


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if not cond:
        failures.append(what)
    return cond


class Proc:
    """A child whose output lines are collected by a reader thread."""

    def __init__(self, name, args, env=None, stdin=None):
        self.name = name
        self.lines = []
        self.cv = threading.Condition()
        self.p = subprocess.Popen(args, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  env=env, text=True, bufsize=1, errors="replace")
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.p.stdout:
            with self.cv:
                self.lines.append(line.rstrip("\n"))
                self.cv.notify_all()

    def wait_for(self, pattern, count=1, timeout=60):
        rx = re.compile(pattern)
        with self.cv:
            ok = self.cv.wait_for(lambda: sum(1 for l in self.lines if rx.search(l)) >= count, timeout)
        if not ok:
            self.dump()
        return ok

    def count(self, pattern):
        rx = re.compile(pattern)
        with self.cv:
            return sum(1 for l in self.lines if rx.search(l))

    def dump(self):
        with self.cv:
            print(f"--- {self.name} output:\n" + "\n".join(self.lines[-60:]), flush=True)


def poll(fn, timeout=60, every=0.1):
    """fn's first true value, or its last value once the deadline has passed."""
    deadline = time.time() + timeout
    while True:
        v = fn()
        if v or time.time() >= deadline:
            return v
        time.sleep(every)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def windows():
    """The X windows titled like ours, mapped ones only."""
    r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{TITLE}$"], capture_output=True,
                       text=True)
    return [int(w) for w in r.stdout.split()]


def geometry(win):
    """(x, y, width, height) of a window on the screen, or None once it is gone."""
    r = subprocess.run(["xdotool", "getwindowgeometry", "--shell", str(win)], capture_output=True, text=True)
    if r.returncode != 0:
        return None
    g = dict(l.split("=", 1) for l in r.stdout.split() if "=" in l)
    return int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])


def children_with_arg(ppid, arg):
    """Live processes whose parent is ppid and whose arguments include arg."""
    found = []
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open(f"/proc/{d}/stat") as f:
                stat = f.read()
            with open(f"/proc/{d}/cmdline", "rb") as f:
                args = f.read().split(b"\0")
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        if fields[0] != "Z" and int(fields[1]) == ppid and arg.encode() in args:
            found.append(int(d))
    return found


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(")")[-1].split()[0] != "Z"
    except OSError:
        return False


def screen_pixels(win):
    """The window's pixels as (width, height, stride, channels, bytes), read from the screen."""
    g = geometry(win)
    if not g:
        return None
    x, y, w, h = g
    root = Gdk.get_default_root_window()
    shot = Gdk.pixbuf_get_from_window(root, x, y, w, h)
    if shot is None:
        return None
    return shot.get_width(), shot.get_height(), shot.get_rowstride(), shot.get_n_channels(), shot.get_pixels()


def find_button(win, rgb=(0x6C, 0x4D, 0xFF), min_run=100):
    """The centre, in window coordinates, of the lowest wide band of the
    primary button colour: the connect button on the page's stopped screen.
    The background's gradient never comes this close to it."""
    px = screen_pixels(win)
    if not px:
        return None
    w, h, stride, n, data = px
    rows = []
    for yy in range(h):
        base = yy * stride
        xs = [xx for xx in range(0, w, 2)
              if all(abs(data[base + xx * n + c] - rgb[c]) <= 4 for c in range(3))]
        if len(xs) * 2 >= min_run:
            rows.append((yy, min(xs), max(xs)))
    if not rows:
        return None
    # The last run of consecutive rows.
    band = [rows[-1]]
    for r in reversed(rows[:-1]):
        if r[0] != band[-1][0] - 1:
            break
        band.append(r)
    top, bottom = band[-1][0], band[0][0]
    left = min(r[1] for r in band)
    right = max(r[2] for r in band)
    if bottom - top < 20:  # a button is taller than a line
        return None
    return (left + right) // 2, (top + bottom) // 2


def shows_main_screen(win):
    """True once the page shows the device list: the side menu's white fills
    the window's lower left corner, where the stopped screen has its gradient."""
    px = screen_pixels(win)
    if not px:
        return False
    w, h, stride, n, data = px
    at = (h - 10) * stride + 10 * n
    return all(data[at + c] >= 0xE0 for c in range(3))


def screenshot(path):
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    root = Gdk.get_default_root_window()
    Gdk.pixbuf_get_from_window(root, 0, 0, root.get_width(), root.get_height()).savev(path, "png", [], [])
    print(f"screenshot: {path}", flush=True)


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]


class XEvent(ctypes.Union):
    _fields_ = [("xclient", XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def ask_to_close(win):
    """What a window manager's close button does: WM_DELETE_WINDOW to the window."""
    x11 = ctypes.CDLL(ctypes.util.find_library("X11"))
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    dpy = x11.XOpenDisplay(None)
    ev = XEvent()
    ev.xclient.type = 33  # ClientMessage
    ev.xclient.window = win
    ev.xclient.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
    ev.xclient.format = 32
    ev.xclient.data[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
    ev.xclient.data[1] = 0  # CurrentTime
    x11.XSendEvent(dpy, win, 0, 0, ctypes.byref(ev))
    x11.XFlush(dpy)
    x11.XCloseDisplay(dpy)


seen_guis = set()  # window processes, killed at the end should one outlive the test


def finish():
    for p in (tray.p, daemon.p, host):
        if p.poll() is None:
            p.kill()
    for pid in seen_guis:
        if alive(pid):
            os.kill(pid, signal.SIGKILL)
    if failures:
        print(f"{len(failures)} failed: {failures}")
        sys.exit(1)
    print("all passed")
    sys.exit(0)


def require(cond, what):
    if not check(cond, what):
        tray.dump()
        daemon.dump()
        finish()


# The notification-area host: the tray's item registers with it.
host = subprocess.Popen(["/usr/bin/python3", sni_host], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                        bufsize=1)

port = free_port()
daemon = Proc("standin", [standin_exe, "--port", str(port), "--peers", "50"])
if not check(daemon.wait_for("listening on"), "stand-in listens"):
    sys.exit(1)

# Logged in before, disconnected: the stored preferences carry the login name
# and WantRunning=false, so the page offers to connect.
config = os.path.join(work, "config", "WyrelinkGUI")
os.makedirs(config)
prefs = json.dumps({"WantRunning": False, "Config": {"LoginName": "user@example.com"}}).encode()
with open(os.path.join(config, "config.db"), "w") as f:
    f.write('{\n  "_prefs": "%s"\n}' % base64.b64encode(prefs).decode())

# A browser stub first on PATH, so nothing on the machine is opened.
bindir = os.path.join(work, "bin")
os.makedirs(bindir)
with open(os.path.join(bindir, "xdg-open"), "w") as f:
    f.write(f"#!/bin/sh\necho \"$1\" >> {os.path.join(work, 'opened')}\n")
os.chmod(os.path.join(bindir, "xdg-open"), 0o755)
os.makedirs(os.path.join(work, "run"), mode=0o700)
env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "config"), XDG_RUNTIME_DIR=os.path.join(work, "run"),
           WY_DEBUG_DAEMON_PORT=str(port), PATH=bindir + ":" + os.environ["PATH"])


def second_start():
    """Starts the program again in the same environment; its exit status."""
    second = Proc("second start", [gui], env=env)
    try:
        code = second.p.wait(60)
    except subprocess.TimeoutExpired:
        second.p.kill()
        code = None
    if code != 0:
        second.dump()
    return code


# 1. First start without -startup: the tray opens its window.
tray = Proc("tray", [gui], env=env)
require(tray.wait_for("appLoadUI called"), "the window process loads the page")
require(tray.wait_for("appStartWatchNotifications called"), "the page watches notifications")
wins = poll(windows)
require(len(wins) == 1, f"one window titled {TITLE} ({wins})")
win = wins[0]
guis = poll(lambda: children_with_arg(tray.p.pid, "/gui"))
seen_guis.update(guis)
require(len(guis) == 1, f"one window process ({guis})")
print(f"window {win} at {geometry(win)}, window process {guis[0]}", flush=True)

# 2. The stopped screen's connect button, clicked with the pointer.
button = poll(lambda: find_button(win), timeout=90, every=0.5)
if not button:
    screenshot(shot_path)
require(button is not None, "the page shows the connect button")
print(f"connect button at {button} in the window", flush=True)
before = daemon.count(r"command: SetPrefs .*WantRunning=true")
subprocess.run(["xdotool", "mousemove", "--window", str(win), str(button[0]), str(button[1]), "click", "1"],
               check=True)
check(tray.wait_for("appEditPrefs called"), "the page asks the tray to edit the preferences")
check(daemon.wait_for(r"command: SetPrefs .*WantRunning=true", before + 1), "the daemon is told WantRunning=true")

# Running: the stopped screen gives way to the device list; keep a picture of it.
check(daemon.wait_for(r"Notify\{state=Running\}"), "the daemon runs")
check(poll(lambda: shows_main_screen(win), timeout=60, every=0.5), "the page shows the device list")
screenshot(shot_path)

# 3. A second start hands over to the running tray and brings the same window forward.
loads = tray.count("appLoadUI called")
check(second_start() == 0, "a second start exits 0")
check(tray.p.poll() is None, "the tray keeps running")
check(windows() == [win], "still one window, the same one")
check(children_with_arg(tray.p.pid, "/gui") == guis, "still the same window process")
check(tray.count("appLoadUI called") == loads, "the page is not loaded a second time")

# 4. Closing the window ends the window process; the tray stays.
exits = tray.count("gui exited")
ask_to_close(win)
check(tray.wait_for("gui exited", exits + 1), "the tray sees the window process end")
check(poll(lambda: not windows(), timeout=30), "the window is gone")
check(poll(lambda: not alive(guis[0]), timeout=30), "the window process has ended")
check(tray.p.poll() is None, "the tray keeps running")

# 5. Opened again through a second start: a new window process.
check(second_start() == 0, "a second start exits 0 again")
check(tray.wait_for("appLoadUI called", loads + 1), "a new window process loads the page")
wins = poll(windows)
check(len(wins) == 1, f"the window is back ({wins})")
guis2 = poll(lambda: children_with_arg(tray.p.pid, "/gui"))
seen_guis.update(guis2)
check(len(guis2) == 1 and guis2 != guis, f"a new window process ({guis2})")

# 6. The tray dies: the window process sees its link end and goes by itself,
# without a message box holding it.
tray.p.kill()
tray.p.wait(30)
check(poll(lambda: not windows(), timeout=30), "the window goes with its tray")
check(poll(lambda: not any(alive(p) for p in guis2), timeout=30), "the window process ends by itself")


def serve(page):
    """A loopback HTTP server answering every GET with page; its origin and the paths asked."""
    asked = []

    class Handler(BaseHTTPRequestHandler):
        def do_GET(self):
            asked.append(self.path)
            body = page.encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return f"http://127.0.0.1:{server.server_address[1]}", asked


# 7. A page at WYRELINK_DEBUG_GUI_URL: its own origin may call the host; a
# script taking the window to another origin is refused, and a click on a link
# there goes to the browser instead. The other origin, whose page would log
# the user out at once, is never asked for anything.
other, other_asked = serve("<script>appLog('page-b ' + location.href); appLogout(true);</script>")
debug_page = f"""<!DOCTYPE html><html><head><meta charset="utf-8"></head><body style="margin:0">
<a href="{other}/clicked" style="position:fixed;left:150px;top:150px;width:200px;height:200px;display:block;
background:#ccc">elsewhere</a>
<script>
appLog('page-a ' + location.href);
setTimeout(function() {{
  location.href = '{other}/script';
  setTimeout(function() {{ appLog('page-a stayed ' + location.href); }}, 1500);
}}, 500);
</script></body></html>"""
home, home_asked = serve(debug_page)
tray = Proc("tray (debug page)", [gui], env=dict(env, WYRELINK_DEBUG_GUI_URL=home + "/"))
require(tray.wait_for(r"webview log: page-a " + re.escape(home + "/")), "the debug page calls the host")
check(tray.wait_for(r"webview log: page-a stayed " + re.escape(home + "/")), "a script cannot take the window away")
check(tray.count(r"webview: refused to show " + re.escape(other)) >= 1, "the refusal is logged")
wins = poll(windows)
require(len(wins) == 1, f"the debug page's window ({wins})")
subprocess.run(["xdotool", "mousemove", "--window", str(wins[0]), "250", "250", "click", "1"], check=True)
opened_file = os.path.join(work, "opened")


def opened():
    try:
        with open(opened_file) as f:
            return f.read().split()
    except FileNotFoundError:
        return []


check(poll(lambda: other + "/clicked" in opened(), timeout=30), "a clicked link to the other origin opens in the browser")
check(other + "/script" not in opened(), "a script's address is not opened")
time.sleep(1)
check(other_asked == [], f"the other origin is never asked for anything ({other_asked})")
check(tray.count("page-b") == 0 and tray.count("appLogout called") == 0, "no call from the other origin")
check(home_asked[:1] == ["/"], f"the debug page was served ({home_asked})")
seen_guis.update(children_with_arg(tray.p.pid, "/gui"))

finish()
