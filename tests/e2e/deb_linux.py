#!/usr/bin/python3
"""The Debian package of the Linux port as a user gets it: unpacked into a
throwaway root (dpkg-deb -x), its files checked, and the installed program
started against the daemon stand-in; its tray menu is read through the
session-bus test host the way a desktop panel reads it, and its exit item
ends it.

  deb_linux.py PACKAGE.deb WYRELINK_STANDIN SNI_HOST
Run under dbus-run-session. Exits 0 when every check passed.
"""
import configparser
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

deb, standin_exe, sni_host = sys.argv[1:4]
work = tempfile.mkdtemp(prefix="wy-deb-")
failures = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if not cond:
        failures.append(what)


def field(name):
    return subprocess.run(["dpkg-deb", "-f", deb, name], capture_output=True, text=True).stdout.strip()


# The control fields: dependencies come from the linked libraries.
check(field("Package") == "wyrelink-gui", "package name")
depends = field("Depends")
check("libc6" in depends and "libgtk-3-0" in depends, f"Depends from the shared libraries: {depends}")
check("libwebkit2gtk-4.1-0" in depends, "Depends names the web engine, which the engine module links")

root = os.path.join(work, "root")
subprocess.run(["dpkg-deb", "-x", deb, root], check=True)
files = sorted(os.path.relpath(os.path.join(d, f), root) for d, _, fs in os.walk(root) for f in fs)
arch = subprocess.run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"], capture_output=True, text=True).stdout.strip()
expected = ["usr/bin/wyrelink-gui", f"usr/lib/{arch}/wyrelink-gui/wyrelink-gui-webkit.so", "usr/share/applications/wyrelink-gui.desktop",
            "usr/share/doc/wyrelink-gui/copyright", "usr/share/doc/wyrelink-gui/changelog.Debian.gz",
            "usr/share/man/man1/wyrelink-gui.1.gz"]
expected += [f"usr/share/icons/hicolor/{s}x{s}/apps/wyrelink-gui.png" for s in (16, 24, 32, 48, 256)]
for f in expected:
    check(f in files, f"file {f}")
check(not [f for f in files if f not in expected], f"nothing else in the package: {[f for f in files if f not in expected]}")
gui = os.path.join(root, "usr/bin/wyrelink-gui")
check(os.access(gui, os.X_OK), "program is executable")
check(not any("autostart" in f for f in files), "no system-wide autostart entry (the program keeps the user's own)")

# The window process finds the engine module where the package puts it: with
# no display here, the engine itself is what reports.
window = subprocess.run([gui, "/gui"], env=dict(os.environ, DISPLAY="", WAYLAND_DISPLAY=""),
                        stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
check("gui: gtk: cannot open display" in window.stderr,
      f"the installed window process loads its engine module: {window.stderr.strip()[-300:]!r}")

# The menu entry starts the program by name and shows the packaged icon.
entry = configparser.ConfigParser(interpolation=None)
entry.read(os.path.join(root, "usr/share/applications/wyrelink-gui.desktop"))
d = entry["Desktop Entry"] if "Desktop Entry" in entry else {}
check(d.get("Exec") == "wyrelink-gui" and d.get("Icon") == "wyrelink-gui" and d.get("Type") == "Application",
      "desktop entry runs wyrelink-gui with its icon")
with open(os.path.join(root, "usr/share/icons/hicolor/48x48/apps/wyrelink-gui.png"), "rb") as f:
    png = f.read(24)
check(png[:8] == b"\x89PNG\r\n\x1a\n" and int.from_bytes(png[16:20], "big") == 48, "48x48 icon is a 48 px PNG")

# The installed program against the stand-in, its menu read by the host.
s = socket.socket()
s.bind(("127.0.0.1", 0))
port = s.getsockname()[1]
s.close()
daemon = subprocess.Popen([standin_exe, "--port", str(port), "--peers", "5"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
host = subprocess.Popen(["/usr/bin/python3", sni_host], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True,
                        bufsize=1)


def ask(cmd):
    host.stdin.write(cmd + "\n")
    host.stdin.flush()
    return json.loads(host.stdout.readline())


os.makedirs(os.path.join(work, "run"), mode=0o700)
env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "config"), XDG_RUNTIME_DIR=os.path.join(work, "run"),
           WY_DEBUG_DAEMON_PORT=str(port))
tray = subprocess.Popen([gui, "-startup"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
registered = json.loads(host.stdout.readline())
check("registered" in registered, "the installed program's item registers with the watcher")

# Only the window process loads the web engine.
with open(f"/proc/{tray.pid}/maps") as f:
    mapped = {line.split()[-1] for line in f if " /" in line}
engines = [m for m in mapped if any(e in os.path.basename(m).lower()
                                    for e in ("webkit2gtk", "javascriptcoregtk", "gstreamer"))]
check(gui in mapped and not engines, f"the installed tray maps no web engine: {engines}")


def labels(t):
    return ["-" if c.get("type") == "separator" else c.get("label", "")
            for c in t.get("children", []) if c.get("visible", True)]


deadline = time.time() + 30
menu = []
while time.time() < deadline:
    menu = labels(ask("layout"))
    if menu and menu[0] == "打开主界面" and "登录织岚网络" in menu and menu[-1] == "退出":
        break
    time.sleep(0.1)
check(menu[:1] == ["打开主界面"] and "登录织岚网络" in menu and menu[-1:] == ["退出"],
      f"menu shown, connected to the stand-in: {menu}")

# The first run wrote the user's own autostart entry, naming the installed program.
autostart = os.path.join(work, "config", "autostart", "wyrelink-gui.desktop")
text = open(autostart).read() if os.path.exists(autostart) else ""
check(gui in text, "the program wrote the user's autostart entry for the installed path")

exit_item = next((c for c in ask("layout").get("children", []) if c.get("label") == "退出"), None)
if exit_item:
    ask(f"click {exit_item['id']}")
try:
    code = tray.wait(30)
except subprocess.TimeoutExpired:
    tray.kill()
    code = None
check(code == 0, f"the exit item ends the program with status 0 (got {code})")

for p in (daemon, host):
    p.terminate()
    p.wait()
if failures:
    print(f"{len(failures)} failed: {failures}; kept {work}")
    sys.exit(1)
shutil.rmtree(work, ignore_errors=True)
print("all passed")
