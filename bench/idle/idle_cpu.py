"""Processor time of the idle application next to the two-window minimal
WebKitGTK program (bench/startup/minimal_webkit.cpp): the user and system
time of the whole process tree (the program, its web processes and, for
the application, the service it started, found by the pid of its endpoint
record) over a window of idle seconds that starts once the first page is
shown. Run through bench/idle/run.sh, which gives it a virtual display and
a session bus of its own.

The two programs take turns, in an order that rotates from round to round.
With --threads the busiest threads of each window are listed (process and
thread names), which tells who wakes an idle program. The run fails (exit
status 1) when the application's median exceeds --limit times the minimal
program's, and at once when the application or its bundled tool is a
test build."""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "startup"))
import measure as startup  # noqa: E402  (bench/startup/measure.py: tree, service_pids, stop_service, MARKS)

TICK = os.sysconf("SC_CLK_TCK")


def stat_fields(path):
    """(name, fields after the name) of a /proc stat file, or None."""
    try:
        with open(path) as f:
            text = f.read()
    except OSError:
        return None
    head, _, rest = text.rpartition(")")
    return head.split("(", 1)[1], rest.split()


def processes(pid, home):
    """Every process of the program's tree and of its service's."""
    out = set(startup.tree(pid))
    for s in startup.service_pids(home):
        out.update(startup.tree(s))
    return out


def run_ns(pid, tid):
    """The thread's time on a processor as the scheduler counts it, in ns
    (/proc/.../schedstat: utime and stime to the nanosecond), or None."""
    try:
        with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
            return int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return None


def sample(pids):
    """{(pid, tid): (process name, thread name, utime+stime in ticks, ns on
    a processor)}: every thread's own, and each process's reaped children's
    under tid 0 (ticks alone)."""
    out = {}
    tick_ns = 1e9 / TICK
    for pid in pids:
        proc = stat_fields(f"/proc/{pid}/stat")
        if proc is None:
            continue
        name, f = proc
        # cutime and cstime: children that ended and were waited for.
        children = int(f[13]) + int(f[14])
        out[(pid, 0)] = (name, "(ended children)", children, children * tick_ns)
        try:
            tids = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tids:
            task = stat_fields(f"/proc/{pid}/task/{tid}/stat")
            if task is None:
                continue
            ticks = int(task[1][11]) + int(task[1][12])
            ns = run_ns(pid, tid)
            out[(pid, int(tid))] = (name, task[0], ticks, ticks * tick_ns if ns is None else ns)
    return out


def used(before, after):
    """{(pid, tid): (process, thread, ticks, ns used between the samples)};
    a thread that began meanwhile counts from zero."""
    out = {}
    for key, (name, thread, ticks, ns) in after.items():
        _, _, t0, n0 = before.get(key, (name, thread, 0, 0))
        if ticks > t0 or ns > n0:
            out[key] = (name, thread, max(ticks - t0, 0), max(ns - n0, 0))
    return out


def seamed(path):
    """True when the executable holds text of the test seams (RAZ_TEST_...):
    such a build also has the stall watcher, which wakes every few
    milliseconds, and its idle time says nothing of the application's."""
    with open(path, "rb") as f:
        return b"RAZ_TEST_" in f.read()


def run_once(kind, command, settle, window, home):
    env = dict(os.environ, HOME=home, SHELL="/bin/sh", ZDOTDIR=home,
               RAZ_TRACE_ASSETS="1", RAZ_DATA_DIR=os.path.join(home, "data"),
               XDG_DATA_HOME=os.path.join(home, "share"), XDG_CACHE_HOME=os.path.join(home, "cache"),
               XDG_CONFIG_HOME=os.path.join(home, "config"))
    p = subprocess.Popen(command, env=env, stderr=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True,
                         start_new_session=True)
    shown = False
    stalls = []
    deadline = time.monotonic() + 60
    for line in p.stderr:
        parts = line.split()
        if len(parts) == 3 and parts[0] == "asset" and parts[1] == startup.MARKS[kind]:
            shown = True
            break
        if time.monotonic() > deadline:
            break

    def drain():
        for line in p.stderr:
            if line.startswith("raz: stall:"):
                stalls.append(line.rstrip())
    threading.Thread(target=drain, daemon=True).start()
    try:
        if not shown:
            raise RuntimeError(f"{kind}: no first page within 60 s")
        time.sleep(settle)
        before = sample(processes(p.pid, home))
        time.sleep(window)
        after = sample(processes(p.pid, home))
        return used(before, after), stalls
    finally:
        startup.end_group(p)
        if kind == "app":
            startup.stop_service(home)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--app", required=True)
    ap.add_argument("--minimal", required=True)
    ap.add_argument("--rounds", type=int, default=1)
    ap.add_argument("--settle", type=float, default=5.0, help="seconds between the first page and the window")
    ap.add_argument("--window", type=float, default=60.0, help="idle seconds measured")
    ap.add_argument("--limit", type=float, default=1.2)
    ap.add_argument("--threads", type=int, default=0, help="list this many of the busiest threads")
    ap.add_argument("--test-build", action="store_true", help="measure a test build too, for comparison")
    args = ap.parse_args()
    tool = os.path.join(os.path.dirname(os.path.abspath(args.app)), "..", "share", "raz-zodu", "bin", "raz")
    test_builds = [path for path in (args.app, tool) if seamed(path)]
    for path in test_builds:
        print(f"{path} is a test build (it holds RAZ_TEST_ text): measure the release build")
    if test_builds and not args.test_build:
        sys.exit(1)
    programs = {"app": [args.app], "minimal2": [args.minimal, "--windows", "2"]}
    kinds = list(programs)
    homes = {k: tempfile.mkdtemp(prefix=f"raz-idle-{k}-") for k in kinds}
    seconds = {k: [] for k in kinds}
    failed = False
    try:
        for i in range(args.rounds):
            order = kinds[i % len(kinds):] + kinds[:i % len(kinds)]
            for kind in order:
                threads, stalls = run_once(kind, programs[kind], args.settle, args.window, homes[kind])
                ticks = sum(t for _, _, t, _ in threads.values()) / TICK
                total = sum(n for _, _, _, n in threads.values()) / 1e9
                seconds[kind].append(total)
                print(f"{kind:8s} round {i + 1}: {total:.3f} s on a processor in {args.window:.0f} idle s "
                      f"(utime+stime {ticks:.2f} s)")
                for (pid, tid), (name, thread, _, ns) in sorted(threads.items(), key=lambda kv: -kv[1][3])[
                        :args.threads]:
                    print(f"    {ns / 1e9:7.3f} s  {name} [{pid}] / {thread} [{tid}]")
                for line in stalls:
                    print(f"    {line}")
                    failed = failed or not args.test_build
    finally:
        for home in homes.values():
            subprocess.run(["rm", "-rf", home])
    app, minimal = statistics.median(seconds["app"]), statistics.median(seconds["minimal2"])
    ratio = app / minimal if minimal > 0 else float("inf")
    print(f"idle processor time app {app:.3f} s, minimal (two windows) {minimal:.3f} s: "
          f"ratio {ratio:.2f} (goal {args.limit:.2f})")
    if failed:
        print("the application reported stalls: it is a test build")
    sys.exit(1 if failed or ratio > args.limit else 0)


if __name__ == "__main__":
    main()
