#!/usr/bin/python3
"""The tray program as a whole, at several network sizes: the real program and
its StatusNotifierItem menu on a private session bus, read the way a desktop
panel reads it, against the daemon stand-in.

  tray_bench.py measure WYRELINK_GUI WYRELINK_STANDIN SNI_HOST OUT.json [SIZES] [CYCLES]
      Run under dbus-run-session. Per size: a stand-in with that many peers; a
      first tray logs in and exits; a second, fresh one is measured from start
      (time until the item registers, until the top level shows "当前设备: ..."
      beside the device list, until the list holds every device), then its
      threads, RSS and USS; then CYCLES disconnect/connect rounds (each makes
      the stand-in send the map twice more) and the threads and memory again.
  tray_bench.py soak WYRELINK_GUI WYRELINK_STANDIN SNI_HOST OUT.json [PEERS] [MAPS] [EVERY] [PAUSE]
      Run under dbus-run-session. A stand-in with PEERS peers (default 1000)
      that, once the tray runs, sends MAPS maps (default 1000) PAUSE seconds
      apart (default 0.02), each with a different tenth of the devices
      replaced by new ones; the tray's private memory (USS) and RSS are taken
      when the menu is full and after every EVERY maps (default 100), once the
      menu shows that map.
  WY_TRAY_WRAP (e.g. "heaptrack -o /tmp/tray") runs the measured tray of either
  under a wrapper; the figures are still the tray's own.
  tray_bench.py table OUT.json INPROC.json [SOAK.json]
      One table from the figures above and tray_bench's JSON output.
"""
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

THIS_DEVICE = "当前设备: "
DEVICES = "设备列表"


class Proc:
    """A child whose output lines are collected by a reader thread."""

    def __init__(self, args, env=None):
        self.lines = []
        self.times = []  # time.monotonic() of each line's arrival
        self.cv = threading.Condition()
        self.p = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env, text=True,
                                  bufsize=1)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.p.stdout:
            with self.cv:
                self.times.append(time.monotonic())
                self.lines.append(line.rstrip("\n"))
                self.cv.notify_all()

    def wait_for(self, pattern, count=1, timeout=60):
        rx = re.compile(pattern)
        with self.cv:
            ok = self.cv.wait_for(lambda: sum(1 for l in self.lines if rx.search(l)) >= count, timeout)
        if not ok:
            raise RuntimeError(f"never saw {pattern!r}; last output:\n" + "\n".join(self.lines[-20:]))
        return [l for l in self.lines if rx.search(l)]

    def wait_after(self, start, pattern, timeout=60):
        """The first line from line number start on that matches pattern."""
        rx = re.compile(pattern)

        def found():
            return next((l for l in self.lines[start:] if rx.search(l)), None)
        with self.cv:
            if not self.cv.wait_for(lambda: found() is not None, timeout):
                raise RuntimeError(f"never saw {pattern!r} after line {start}")
            return found()

    def time_of(self, start, pattern):
        """When the first line from line number start on that matches pattern came, or None."""
        rx = re.compile(pattern)
        with self.cv:
            return next((t for t, l in zip(self.times[start:], self.lines[start:]) if rx.search(l)), None)

    def mark(self):
        with self.cv:
            return len(self.lines)

    def count(self, pattern):
        rx = re.compile(pattern)
        with self.cv:
            return sum(1 for l in self.lines if rx.search(l))

    def stop(self):
        if self.p.poll() is None:
            self.p.terminate()
            try:
                self.p.wait(10)
            except subprocess.TimeoutExpired:
                self.p.kill()
                self.p.wait()


class Host:
    """The notification-area host: owns the watcher name until it ends."""

    def __init__(self, exe):
        self.p = subprocess.Popen(["/usr/bin/python3", exe], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  text=True, bufsize=1)

    def registered(self):
        r = json.loads(self.p.stdout.readline())
        if "registered" not in r:
            raise RuntimeError(f"no item registered: {r}")

    def ask(self, cmd):
        self.p.stdin.write(cmd + "\n")
        self.p.stdin.flush()
        return json.loads(self.p.stdout.readline())

    def layout(self, parent=0, depth=-1):
        """The menu below parent; no children while the menu is not exported yet."""
        t = self.ask(f"layout {parent} {depth}")
        return t if "children" in t else {"id": parent, "children": []}

    def stop(self):
        self.p.stdin.close()
        self.p.terminate()
        self.p.wait(10)


def visible(node):
    return [c for c in node["children"] if c.get("visible", True)]


def label(c):
    return "-" if c.get("type") == "separator" else c.get("label", "")


def row(top, pred):
    """The first visible top-level row whose label satisfies pred."""
    return next((c for c in visible(top) if pred(label(c))), None)


def wait_top(host, pred, what, timeout=60, pause=0.002):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        t = host.layout(0, 1)
        if pred(t):
            return t
        time.sleep(pause)
    raise RuntimeError(f"menu never showed {what}: {[label(c) for c in visible(host.layout(0, 1))]}")


def proc_figures(pid):
    """Threads, RSS and USS (kB) of a process."""
    fields = {}
    for name in ("status", "smaps_rollup"):
        with open(f"/proc/{pid}/{name}") as f:
            for line in f:
                k, _, v = line.partition(":")
                if k in ("Threads", "Rss", "Private_Clean", "Private_Dirty"):
                    fields[k] = int(v.split()[0])
    return {"threads": fields["Threads"], "rss_kb": fields["Rss"],
            "uss_kb": fields["Private_Clean"] + fields["Private_Dirty"]}


def program_pid(pid, name="wyrelink-gui", timeout=20):
    """pid, or under a wrapper the first descendant of pid named name."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        todo = [pid]
        while todo:
            p = todo.pop()
            try:
                with open(f"/proc/{p}/comm") as f:
                    if f.read().strip() == name:
                        return p
                for tid in os.listdir(f"/proc/{p}/task"):
                    with open(f"/proc/{p}/task/{tid}/children") as f:
                        todo += [int(c) for c in f.read().split()]
            except FileNotFoundError:
                continue
        time.sleep(0.01)
    raise RuntimeError(f"no {name} below {pid}")


def cpu_ms(pid):
    """CPU time (user and system) a process has used so far, in ms."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) * 1000 / os.sysconf("SC_CLK_TCK")


def watcher_owned(timeout=20):
    """Waits until the host owns the watcher name on the session bus."""
    from gi.repository import Gio, GLib
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        owned = bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
                              GLib.Variant("(s)", ("org.kde.StatusNotifierWatcher",)), GLib.VariantType("(b)"),
                              Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]
        if owned:
            return
        time.sleep(0.01)
    raise RuntimeError("the host never took the watcher name")


def tray_env(work, name, port, bindir):
    """Config and runtime folders of its own for each tray."""
    base = os.path.join(work, name)
    os.makedirs(os.path.join(base, "run"), mode=0o700)
    return dict(os.environ, XDG_CONFIG_HOME=os.path.join(base, "config"), XDG_RUNTIME_DIR=os.path.join(base, "run"),
                WY_DEBUG_DAEMON_PORT=str(port), PATH=bindir + ":" + os.environ["PATH"])


def exit_tray(host, tray):
    top = wait_top(host, lambda t: row(t, lambda l: l == "退出"), "the exit row")
    host.ask(f"click {row(top, lambda l: l == '退出')['id']}")
    return tray.p.wait(30)


def logged_in(work, gui, standin_exe, sni_host, peers, extra=()):
    """A stand-in with peers, logged in by a first tray that has exited."""
    # A browser stub first on PATH: records the login address.
    bindir = os.path.join(work, "bin")
    os.makedirs(bindir)
    opened = os.path.join(work, "opened")
    with open(os.path.join(bindir, "xdg-open"), "w") as f:
        f.write(f"#!/bin/sh\necho \"$1\" >> {opened}\n")
    os.chmod(os.path.join(bindir, "xdg-open"), 0o755)

    os.makedirs(os.path.join(work, "standin", "run"), mode=0o700)
    standin_env = dict(os.environ, XDG_CONFIG_HOME=os.path.join(work, "standin", "config"),
                       XDG_RUNTIME_DIR=os.path.join(work, "standin", "run"))
    daemon = Proc([standin_exe, "--port", "0", "--peers", str(peers), *extra], env=standin_env)
    port = int(re.search(r"listening on 127\.0\.0\.1:(\d+)", daemon.wait_for("listening on")[0]).group(1))

    # The first tray logs in (the stand-in starts logged out), then exits.
    host = Host(sni_host)
    tray = Proc([gui, "-startup"], env=tray_env(work, "login", port, bindir))
    host.registered()
    top = wait_top(host, lambda t: row(t, lambda l: l == "登录织岚网络"), "the login row", pause=0.05)
    host.ask(f"click {row(top, lambda l: l == '登录织岚网络')['id']}")
    deadline = time.monotonic() + 30
    while not os.path.exists(opened) and time.monotonic() < deadline:
        time.sleep(0.05)
    urllib.request.urlopen(open(opened).read().split()[0], timeout=10).read()
    daemon.wait_for("login: finished")
    wait_top(host, lambda t: row(t, lambda l: l.startswith(THIS_DEVICE)), "this device after login", pause=0.05)
    code = exit_tray(host, tray)
    if code != 0:
        raise RuntimeError(f"login tray ended with {code}")
    host.stop()
    return daemon, port, bindir


def soak(argv):
    gui, standin_exe, sni_host, out = argv[:4]
    peers = int(argv[4]) if len(argv) > 4 else 1000
    maps = int(argv[5]) if len(argv) > 5 else 1000
    every = int(argv[6]) if len(argv) > 6 else 100
    pause = argv[7] if len(argv) > 7 else "0.02"
    work = tempfile.mkdtemp(prefix=f"wy-traysoak-{peers}-")
    try:
        daemon, port, bindir = logged_in(work, gui, standin_exe, sni_host, peers,
                                         ["--churn", str(maps), "--churn-every", pause])
        host = Host(sni_host)
        watcher_owned()
        start = daemon.mark()  # the login tray's maps came before
        wrap = os.environ.get("WY_TRAY_WRAP", "").split()
        tray = Proc([*wrap, gui, "-startup"], env=tray_env(work, "measured", port, bindir))
        host.registered()
        pid = program_pid(tray.p.pid)
        top = wait_top(host, lambda t: row(t, lambda l: l == DEVICES), "the device list")
        devices_id = row(top, lambda l: l == DEVICES)["id"]

        def newest_map():
            """The newest churn map whose devices the menu shows (0: none)."""
            maps_shown = [int(m.group(1)) for c in visible(host.layout(devices_id, 1))
                          if (m := re.fullmatch(r"churn-(\d+)-\d+", label(c)))]
            return max(maps_shown, default=0)

        samples = []
        for n in range(every, maps + 1, every):
            # Map n replaces its tenth with devices named churn-n-0 and on; the
            # menu may be past it already when it is read.
            daemon.wait_after(start, rf"churn {n} of {maps}\b", timeout=600)
            deadline = time.monotonic() + 60
            while newest_map() < n:
                if time.monotonic() > deadline:
                    raise RuntimeError(f"the menu never showed map {n}")
                time.sleep(0.001)
            samples.append({"maps": n, **proc_figures(pid)})
            print(f"after {n} maps: USS {samples[-1]['uss_kb']} kB, RSS {samples[-1]['rss_kb']} kB, "
                  f"threads {samples[-1]['threads']}", flush=True)
        time.sleep(0.5)
        settled = proc_figures(pid)
        exit_tray(host, tray)
        host.stop()
        daemon.stop()
        with open(out, "w") as f:
            json.dump({"peers": peers, "maps": maps, "samples": samples, "settled": settled}, f, indent=1)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def measure_size(gui, standin_exe, sni_host, peers, cycles):
    work = tempfile.mkdtemp(prefix=f"wy-traybench-{peers}-")
    try:
        daemon, port, bindir = logged_in(work, gui, standin_exe, sni_host, peers)

        # The measured tray: the host first, as a panel is there before the item.
        host = Host(sni_host)
        watcher_owned()
        t0 = time.monotonic()
        wrap = os.environ.get("WY_TRAY_WRAP", "").split()
        tray = Proc([*wrap, gui, "-startup"], env=tray_env(work, "measured", port, bindir))
        host.registered()
        pid = program_pid(tray.p.pid)
        t_registered = time.monotonic() - t0
        top = wait_top(host, lambda t: row(t, lambda l: l.startswith(THIS_DEVICE)) and row(t, lambda l: l == DEVICES),
                       "this device and the device list")
        t_menu = time.monotonic() - t0
        devices_id = row(top, lambda l: l == DEVICES)["id"]
        deadline = time.monotonic() + 60
        while len(visible(host.layout(devices_id, 1))) < peers:
            if time.monotonic() > deadline:
                raise RuntimeError(f"device list stopped at {len(visible(host.layout(devices_id, 1)))}")
            time.sleep(0.005)
        t_full = time.monotonic() - t0
        cpu_full = cpu_ms(pid)  # unlike the times, not stretched by a busy machine
        time.sleep(0.5)  # settled: the second map of the start is in
        shown = proc_figures(pid)

        # More maps: each connect makes the stand-in send the map twice.
        for _ in range(cycles):
            top = wait_top(host, lambda t: row(t, lambda l: l == "断开网络"), "disconnect", pause=0.01)
            host.ask(f"click {row(top, lambda l: l == '断开网络')['id']}")
            top = wait_top(host, lambda t: row(t, lambda l: l == "连接网络"), "connect", pause=0.01)
            host.ask(f"click {row(top, lambda l: l == '连接网络')['id']}")
        maps = daemon.count(r"Notify\{NetMap")
        wait_top(host, lambda t: row(t, lambda l: l == "断开网络") and row(t, lambda l: l == DEVICES),
                 "the device list again", pause=0.01)
        time.sleep(0.5)
        after = proc_figures(pid)
        code = exit_tray(host, tray)
        host.stop()
        daemon.stop()
        return {"peers": peers, "registered_ms": t_registered * 1000, "menu_ms": t_menu * 1000,
                "full_list_ms": t_full * 1000, "full_list_cpu_ms": cpu_full, "shown": shown, "after": after, "cycles": cycles,
                "maps_sent": maps, "exit_code": code}
    finally:
        shutil.rmtree(work, ignore_errors=True)


def measure(argv):
    gui, standin_exe, sni_host, out = argv[:4]
    sizes = [int(s) for s in (argv[4] if len(argv) > 4 else "10,1000,5000").split(",")]
    cycles = int(argv[5]) if len(argv) > 5 else 10
    results = []
    for peers in sizes:
        r = measure_size(gui, standin_exe, sni_host, peers, cycles)
        print(f"{peers} peers: menu {r['menu_ms']:.0f} ms, full list {r['full_list_ms']:.0f} ms "
              f"({r['full_list_cpu_ms']:.0f} ms CPU), threads {r['shown']['threads']} -> "
              f"{r['after']['threads']}, USS {r['shown']['uss_kb']} kB", flush=True)
        results.append(r)
    with open(out, "w") as f:
        json.dump(results, f, indent=1)


def table(argv):
    process = json.load(open(argv[0]))
    inproc = json.load(open(argv[1]))
    soaked = json.load(open(argv[2])) if len(argv) > 2 and os.path.getsize(argv[2]) else None
    ctx = inproc["context"]
    times = {}
    for b in inproc["benchmarks"]:
        if b.get("run_type", "iteration") != "iteration":
            continue
        name, peers = b["name"].split("/")[:2]
        scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[b["time_unit"]]
        times[(name, int(peers))] = (b["real_time"] * scale, b["cpu_time"] * scale)

    def ms(key):
        t = times.get(key)
        return f"{t[0]:.3f}/{t[1]:.3f}" if t else "n/a"

    print("whole program (wyrelink-gui, stand-in, private session bus):")
    print(f"{'peers':>6} {'threads':>8} {'RSS MB':>7} {'USS MB':>7} {'register ms':>11} {'menu ms':>8} "
          f"{'full list ms':>12} | {'after':>6} {'maps':>5} {'threads':>8} {'RSS MB':>7} {'USS MB':>7}")
    for r in process:
        s, a = r["shown"], r["after"]
        print(f"{r['peers']:>6} {s['threads']:>8} {s['rss_kb'] / 1024:>7.1f} {s['uss_kb'] / 1024:>7.1f} "
              f"{r['registered_ms']:>11.0f} {r['menu_ms']:>8.0f} {r['full_list_ms']:>12.0f} | "
              f"{r['cycles']:>4}cy {r['maps_sent']:>5} {a['threads']:>8} {a['rss_kb'] / 1024:>7.1f} "
              f"{a['uss_kb'] / 1024:>7.1f}")
    print("UpdateNetworkMap in-process (tray_bench, in-memory platform), ms wall/CPU; memory over churned maps:")
    print(f"{'peers':>6} {'unchanged':>15} {'10% replaced':>15} | {'tasks':>7} {'threads':>8} {'+RSS MB':>8} "
          f"{'+USS MB':>8}")
    for peers in sorted({p for _, p in times}):
        c = f"churn/{peers}/"
        tasks = "->".join(ctx.get(c + "tasks", "? ?").split())
        threads = "->".join(ctx.get(c + "threads", "? ?").split())
        print(f"{peers:>6} {ms(('BM_UnchangedMap', peers)):>15} {ms(('BM_TenthReplaced', peers)):>15} | "
              f"{tasks:>7} {threads:>8} {int(ctx.get(c + 'rss_kb', 0)) / 1024:>8.1f} "
              f"{int(ctx.get(c + 'uss_kb', 0)) / 1024:>8.1f} over {ctx.get(c + 'maps', '100')} maps")
        if ctx.get(c + "uss_kb_every_100"):
            print(f"{'':>6} USS +kB every 100 maps: {ctx[c + 'uss_kb_every_100']}")


    if soaked:
        first = soaked["samples"][0]
        print(f"churn soak (whole program): {soaked['peers']} peers, {soaked['maps']} maps each replacing a tenth; "
              f"USS/RSS MB after each {first['maps']} maps, growth since the first sample:")
        print(f"{'maps':>6} {'USS MB':>7} {'RSS MB':>7} {'+USS MB':>8} {'threads':>8}")
        for smp in soaked["samples"]:
            print(f"{smp['maps']:>6} {smp['uss_kb'] / 1024:>7.2f} {smp['rss_kb'] / 1024:>7.2f} "
                  f"{(smp['uss_kb'] - first['uss_kb']) / 1024:>+8.2f} {smp['threads']:>8}")


if __name__ == "__main__":
    {"measure": measure, "soak": soak, "table": table}[sys.argv[1]](sys.argv[2:])
