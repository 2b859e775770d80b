#!/usr/bin/python3
"""The window process keeps its link to itself: this test plays the tray,
starts the real `/gui` with the two pipes of the link as its standard input
and output (as the tray does), waits until WebKitGTK has started its helper
processes, and then shows

  - that no descendant of the window process holds either pipe of the link
    (every /proc/<pid>/fd of every descendant is walked);
  - that the window process's own descriptors 0 and 1 name the null device;
  - that a helper printing to its standard output (here: this test writing a
    request line and a stray line to each helper's descriptor 1) reaches
    neither the tray's end of the link nor the window process, which goes on
    running and calling the tray.

  window_fds_linux.py WYRELINK_GUI
Run under xvfb-run and dbus-run-session. Exits 0 when every check passed.
"""
import os
import socket
import subprocess
import sys
import threading
import time

gui = sys.argv[1]
failures = []


def check(cond, what):
    print(("ok   " if cond else "FAIL ") + what, flush=True)
    if not cond:
        failures.append(what)
    return cond


def descendants(root):
    """Live descendants of root, found through the parent field of /proc/<pid>/stat."""
    parent = {}
    for d in os.listdir("/proc"):
        if not d.isdigit():
            continue
        try:
            with open(f"/proc/{d}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        if fields[0] != "Z":
            parent[int(d)] = int(fields[1])
    found, todo = [], [root]
    while todo:
        p = todo.pop()
        kids = [c for c, pp in parent.items() if pp == p]
        found += kids
        todo += kids
    return found


def name(pid):
    try:
        with open(f"/proc/{pid}/comm") as f:
            return f.read().strip()
    except OSError:
        return "?"


def fd_targets(pid):
    """{fd: link target} of a process; empty when it is gone."""
    out = {}
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                out[int(fd)] = os.readlink(f"/proc/{pid}/fd/{fd}")
            except OSError:
                pass
    except OSError:
        pass
    return out


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


env = dict(os.environ)
# A daemon port nobody listens on: the status poll fails, which is fine here.
env["WY_DEBUG_DAEMON_PORT"] = str(free_port())
p = subprocess.Popen([gui, "/gui"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                     env=env)
link = {f"pipe:[{os.fstat(p.stdin.fileno()).st_ino}]", f"pipe:[{os.fstat(p.stdout.fileno()).st_ino}]"}

# The tray's side: every line the window process writes to the link.
lines, errs = [], []
cv = threading.Condition()


def read(stream, into):
    for line in stream:
        with cv:
            into.append(line)
            cv.notify_all()


threading.Thread(target=read, args=(p.stdout, lines), daemon=True).start()
threading.Thread(target=read, args=(p.stderr, errs), daemon=True).start()

# The window process asks for control events as soon as it runs.
with cv:
    cv.wait_for(lambda: any(b"WatchGUIControlEvent" in l for l in lines), 60)
check(any(b"WatchGUIControlEvent" in l for l in lines), "the window process calls the tray over the link")

# WebKitGTK's helpers: the network process and the web process (in its sandbox).
deadline = time.time() + 60
while time.time() < deadline:
    names = [name(d) for d in descendants(p.pid)]
    if any("WebKitNetwork" in n for n in names) and any("WebKitWeb" in n for n in names):
        break
    time.sleep(0.2)
time.sleep(1)  # the rest of the helpers (sandbox, proxy) settle
kids = descendants(p.pid)
print("descendants: " + ", ".join(f"{k} {name(k)}" for k in kids), flush=True)
check(any("WebKitNetwork" in name(k) for k in kids), "the web engine started its network process")

own = fd_targets(p.pid)
check(own.get(0) == "/dev/null" and own.get(1) == "/dev/null",
      f"the window process's descriptors 0 and 1 name the null device ({own.get(0)}, {own.get(1)})")
check(len(link & set(own.values())) == 2, "the window process itself holds both pipes of the link")
holders = [(k, name(k), fd, t) for k in kids for fd, t in fd_targets(k).items() if t in link]
check(not holders, "no descendant holds a pipe of the link" + (f": {holders}" if holders else ""))

# A helper that prints: write to each helper's standard output.
before = len(lines)
request = b'{"method":"appsvc.Logout","params":[false],"id":901}\n'
written = 0
for k in kids:
    try:
        with open(f"/proc/{k}/fd/1", "wb", buffering=0) as f:
            f.write(request + b"a stray line of text\n")
            written += 1
    except OSError:
        pass
check(written > 0, f"wrote to the standard output of {written} helpers")
time.sleep(2)
with cv:
    got = lines[before:]
check(not any(b"901" in l or b"stray" in l for l in got), "nothing a helper printed reached the tray's end")
check(p.poll() is None, "the window process still runs")

# The link still works: answer the control poll; the window asks again.
with cv:
    ids = [l for l in lines if b"WatchGUIControlEvent" in l]
first = ids[0]
rid = first[first.index(b'"id":') + 5:].split(b"}")[0].strip()
n = len(ids)
p.stdin.write(b'{"id":' + rid + b',"result":{"Focus":null,"Invoked":null},"error":null}\n')
p.stdin.flush()
with cv:
    cv.wait_for(lambda: sum(1 for l in lines if b"WatchGUIControlEvent" in l) > n, 30)
    again = sum(1 for l in lines if b"WatchGUIControlEvent" in l) > n
check(again, "the link still carries calls and replies")

# The tray goes: the window process ends.
p.stdin.close()
try:
    p.wait(30)
except subprocess.TimeoutExpired:
    p.kill()
check(p.returncode is not None, "the window process ends when the tray's end closes")
if failures:
    print("--- window process stderr:\n" + b"".join(errs[-40:]).decode(errors="replace"), flush=True)
    print(f"{len(failures)} check(s) failed", flush=True)
    sys.exit(1)
print("all checks passed", flush=True)
