#!/usr/bin/python3
"""From the tray's start to a page that shows the network: the real tray and
its window process on a virtual display, against the daemon stand-in.

  open_bench.py WYRELINK_GUI WYRELINK_STANDIN SNI_HOST [RUNS] [PEERS]
      Run under dbus-run-session with DISPLAY set. A stand-in with PEERS peers
      (default 50) is logged in once by a tray that exits; then RUNS times
      (default 7) a tray starts as on a first start (fresh configuration, no
      "-startup", so the window opens) and the time line of each is taken from
      the lines the programs print (stamped as they arrive), the stand-in's
      lines and the tray's children. Median, minimum and maximum per step.
"""
import importlib.util
import os
import shutil
import statistics
import sys
import tempfile
import time

_spec = importlib.util.spec_from_file_location(
    "tray_bench", os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tray_bench", "tray_bench.py"))
tray_bench = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(tray_bench)

# (name, who, pattern): the first matching line of the tray (and its window
# process, which writes to the tray's standard error) or of the stand-in.
STEPS = [
    ("daemon link up", "daemon", r"message stream from"),
    ("daemon: Start received", "daemon", r"command: Start"),
    ("window process started", "child", None),
    ("window: application starting", "tray", r"gui: window application starting"),
    ("window: web engine made", "tray", r"gui: web view made"),
    ("window: first snapshot fetched", "tray", r"gui: first notification fetched"),
    ("page: loader script ran (appLoadUI)", "tray", r"appLoadUI called"),
    ("page: app watches notifications", "tray", r"appStartWatchNotifications called"),
    ("page: first snapshot handed over", "tray", r"gui: first notification handed to the page"),
]


def window_child(pid):
    """The pid of pid's child that runs "/gui", or None."""
    try:
        tids = os.listdir(f"/proc/{pid}/task")
    except FileNotFoundError:
        return None
    for tid in tids:
        try:
            with open(f"/proc/{pid}/task/{tid}/children") as f:
                kids = f.read().split()
        except FileNotFoundError:
            continue
        for kid in kids:
            try:
                with open(f"/proc/{kid}/cmdline", "rb") as f:
                    if b"/gui" in f.read().split(b"\0"):
                        return int(kid)
            except FileNotFoundError:
                continue
    return None


def one_run(gui, daemon, port, bindir, work, n):
    env = tray_bench.tray_env(work, f"run{n}", port, bindir)
    mark = daemon.mark()
    t0 = time.monotonic()
    tray = tray_bench.Proc([gui], env=env)
    child, t_child = None, None
    try:
        deadline = t0 + 60
        while child is None and time.monotonic() < deadline:
            child = window_child(tray.p.pid)
            if child is None:
                time.sleep(0.001)
        t_child = time.monotonic()
        if child is None:
            raise RuntimeError("no window process")
        tray.wait_for(r"gui: first notification handed to the page", timeout=60)
        tray.wait_for(r"appStartWatchNotifications called", timeout=60)
        out = {}
        for name, who, pattern in STEPS:
            if who == "child":
                t = t_child
            elif who == "daemon":
                t = daemon.time_of(mark, pattern)
            else:
                t = tray.time_of(0, pattern)
            out[name] = None if t is None else (t - t0) * 1000
        return out
    finally:
        tray.stop()
        if child:
            try:
                os.kill(child, 15)
            except ProcessLookupError:
                pass


def main(argv):
    gui, standin, sni_host = argv[:3]
    runs = int(argv[3]) if len(argv) > 3 else 7
    peers = int(argv[4]) if len(argv) > 4 else 50
    work = tempfile.mkdtemp(prefix="wy-openbench-")
    try:
        daemon, port, bindir = tray_bench.logged_in(work, gui, standin, sni_host, peers)
        results = []
        for n in range(runs):
            r = one_run(gui, daemon, port, bindir, work, n)
            last = max(v for v in r.values() if v is not None)
            print(f"run {n + 1}: page watching with the snapshot after {last:.0f} ms", flush=True)
            results.append(r)
            time.sleep(0.5)
        daemon.stop()
    finally:
        shutil.rmtree(work, ignore_errors=True)

    print(f"\nfrom the tray's start (first start, window opens), {peers} peers, {runs} runs; ms:")
    print(f"{'step':<40} {'median':>7} {'min':>7} {'max':>7}")
    print(f"{'tray started':<40} {0:>7} {0:>7} {0:>7}")
    for name, _, _ in STEPS:
        vals = [r[name] for r in results if r[name] is not None]
        if not vals:
            print(f"{name:<40} {'-':>7} {'-':>7} {'-':>7}")
            continue
        print(f"{name:<40} {statistics.median(vals):>7.0f} {min(vals):>7.0f} {max(vals):>7.0f}")
    ends = [max(r[n] for n in ("page: app watches notifications", "page: first snapshot handed over")) for r in results]
    print(f"{'page watching, holding the snapshot':<40} {statistics.median(ends):>7.0f} {min(ends):>7.0f} "
          f"{max(ends):>7.0f}")


if __name__ == "__main__":
    main(sys.argv[1:])
