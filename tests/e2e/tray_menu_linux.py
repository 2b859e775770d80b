#!/usr/bin/python3
"""The tray program on Linux, end to end: the real program and its
StatusNotifierItem menu on a private session bus, driven the way a desktop
panel drives it (dbusmenu layout and "clicked" events), against the daemon
stand-in with 50 peers. The browser opener is a stub that records the login
address, which the test then opens itself.

  tray_menu_linux.py WYRELINK_GUI WYRELINK_STANDIN SNI_HOST
Run under dbus-run-session. Exits 0 when every check passed.
"""
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

gui, standin_exe, sni_host = sys.argv[1:4]
work = tempfile.mkdtemp(prefix="wy-e2e-")
failures = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if not cond:
        failures.append(what)


class Proc:
    """A child whose output lines are collected by a reader thread."""

    def __init__(self, name, args, env=None, stdin=None):
        self.name = name
        self.lines = []
        self.cv = threading.Condition()
        self.p = subprocess.Popen(args, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  env=env, text=True, bufsize=1)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.p.stdout:
            with self.cv:
                self.lines.append(line.rstrip("\n"))
                self.cv.notify_all()

    def wait_for(self, pattern, count=1, timeout=30):
        rx = re.compile(pattern)
        with self.cv:
            ok = self.cv.wait_for(lambda: sum(1 for l in self.lines if rx.search(l)) >= count, timeout)
        if not ok:
            print(f"--- {self.name} output:\n" + "\n".join(self.lines[-40:]), flush=True)
        return ok

    def count(self, pattern):
        rx = re.compile(pattern)
        with self.cv:
            return sum(1 for l in self.lines if rx.search(l))


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


# The notification-area host: the watcher our item registers with.
host = subprocess.Popen(["/usr/bin/python3", sni_host], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                        bufsize=1)


def ask(cmd):
    host.stdin.write(cmd + "\n")
    host.stdin.flush()
    return json.loads(host.stdout.readline())


port = free_port()
daemon = Proc("standin", [standin_exe, "--port", str(port), "--peers", "50"])
check(daemon.wait_for("listening on"), "stand-in listens")

# A browser stub first on PATH: records what the program opens.
bindir = os.path.join(work, "bin")
os.makedirs(bindir)
opened = os.path.join(work, "opened")
with open(os.path.join(bindir, "xdg-open"), "w") as f:
    f.write(f"#!/bin/sh\necho \"$1\" >> {opened}\n")
os.chmod(os.path.join(bindir, "xdg-open"), 0o755)
os.makedirs(os.path.join(work, "run"), mode=0o700)
env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "config"), XDG_RUNTIME_DIR=os.path.join(work, "run"),
           WY_DEBUG_DAEMON_PORT=str(port), PATH=bindir + ":" + os.environ["PATH"])
tray = Proc("tray", [gui, "-startup"], env=env)

registered = json.loads(host.stdout.readline())
check("registered" in registered, "the item registers with the watcher")
if "registered" not in registered:
    print("--- tray output:\n" + "\n".join(tray.lines), flush=True)
    sys.exit(1)


def layout():
    """The menu tree; empty while the menu is not exported yet."""
    t = ask("layout")
    return t if "children" in t else {"id": 0, "children": []}


def visible(node):
    return [c for c in node["children"] if c.get("visible", True)]


def label(c):
    return "-" if c.get("type") == "separator" else c.get("label", "")


def find(node, text):
    for c in node["children"]:
        if label(c) == text:
            return c
        sub = find(c, text)
        if sub:
            return sub
    return None


def labels(node):
    return [label(c) for c in visible(node)]


def wait_layout(pred, what, timeout=30):
    deadline = time.time() + timeout
    while time.time() < deadline:
        t = layout()
        if pred(t):
            return t
        time.sleep(0.1)
    check(False, what)
    print(json.dumps(layout(), ensure_ascii=False)[:3000])
    return layout()


def click(text, tree=None):
    item = find(tree or layout(), text)
    check(item is not None, f"item {text!r} exists")
    if item:
        ask(f"click {item['id']}")


# Connected, not logged in: the login item is offered. The rows change one
# by one as the state arrives, so the whole shape is waited for, not the
# first sight of the login item.
t = wait_layout(
    lambda t: "登录织岚网络" in labels(t) and labels(t)[0] == "打开主界面" and labels(t)[-2:] == ["-", "退出"],
    "login item shown while NeedsLogin",
)
check(labels(t)[0] == "打开主界面", "first row opens the window")
check(labels(t)[-1] == "退出" and labels(t)[-2] == "-", "exit is last, after a separator")

# Log in: the program opens the login address; opening it completes the login.
click("登录织岚网络", t)
check(daemon.wait_for("command: StartLoginInteractive"), "login asked of the daemon")
deadline = time.time() + 30
while time.time() < deadline and not os.path.exists(opened):
    time.sleep(0.1)
check(os.path.exists(opened), "the login address was opened")
if os.path.exists(opened):
    url = open(opened).read().split()[0]
    urllib.request.urlopen(url, timeout=10).read()
check(daemon.wait_for(r"login: finished"), "login finished")

# The list fills item by item: wait for the whole map.
t = wait_layout(lambda t: "断开网络" in labels(t) and find(t, "设备列表") and
                len(visible(find(t, "设备列表"))) >= 40, "running with devices")
devices = visible(find(t, "设备列表"))
check(len(devices) >= 40, f"network devices listed ({len(devices)})")
check(any(l.startswith("user@example.com") or l == "user@example.com" for l in labels(t)), "login name shown")

# Disconnect and connect again.
click("断开网络", t)
check(daemon.wait_for("command: SetPrefs WantRunning=false"), "disconnect sends WantRunning=false")
t = wait_layout(lambda t: "连接网络" in labels(t), "connect offered when stopped")
click("连接网络", t)
check(daemon.wait_for("command: SetPrefs WantRunning=true", 1), "connect sends WantRunning=true")
t = wait_layout(lambda t: "断开网络" in labels(t), "running again")

# An exit node: the first offered one is checked alone.
t = wait_layout(lambda t: find(t, "网络出口节点") is not None, "exit node menu shown")
exits = find(t, "网络出口节点") or {"children": []}
names = [label(c) for c in visible(exits)]
first_exit = names[names.index("无") + 1] if "无" in names and names.index("无") + 1 < len(names) else None
check(first_exit is not None, "exit nodes offered")
if first_exit:
    # Device names also stand in the device list: look inside the exit-node menu.
    click(first_exit, exits)
    check(daemon.wait_for(r"command: SetPrefs .*ExitNodeID=\"[^\"]+\""), "exit node chosen")
    t = wait_layout(lambda t: find(find(t, "网络出口节点"), first_exit).get("toggle-state") == 1,
                    "chosen exit node checked")
    before = daemon.count(r"command: SetPrefs .*ExitNodeID=\"\"")
    click("无", find(t, "网络出口节点"))
    check(daemon.wait_for(r"command: SetPrefs .*ExitNodeID=\"\"", before + 1), "no exit node")

# Each plain preference switch sends its edit.
for text, pattern in [("允许连接进入", r"ShieldsUp=true"), ("使用织岚网络DNS设置", r"CorpDNS=false"),
                      ("使用织岚子网络子网路由", r"RouteAll=false")]:
    before = daemon.count("command: SetPrefs .*" + pattern)
    click(text)
    check(daemon.wait_for("command: SetPrefs .*" + pattern, before + 1), f"{text} sends {pattern}")

# Exit: the process ends with status 0.
click("退出")
try:
    code = tray.p.wait(30)
except subprocess.TimeoutExpired:
    code = None
check(code == 0, f"exit ends the program with status 0 (got {code})")

for p in (daemon.p, host):
    p.terminate()
if failures:
    print(f"{len(failures)} failed: {failures}")
    sys.exit(1)
print("all passed")
