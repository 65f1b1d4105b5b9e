"""Cold start and memory of the application next to the minimal WebKitGTK
program. Both mark their page as shown by the request of an image that the
page's script adds once it runs ("asset PATH SECONDS" on standard error,
monotonic clock); the time from exec to that request is the start-up. The
PSS of the whole process tree (the program and its web processes) is read
after both have idled."""
import argparse
import os
import signal
import statistics
import subprocess
import tempfile
import threading
import time

MARKS = {"app": "/assets/brand.svg", "minimal": "/assets/mark.svg"}


def tree(pid):
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    parents[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
            except OSError:
                pass
    out, todo = [], [pid]
    while todo:
        p = todo.pop()
        out.append(p)
        todo += [c for c, parent in parents.items() if parent == p]
    return out


def pss_kib(pid):
    total = 0
    for p in tree(pid):
        try:
            with open(f"/proc/{p}/smaps_rollup") as f:
                for line in f:
                    if line.startswith("Pss:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def run_once(kind, program, idle):
    home = tempfile.mkdtemp(prefix="raz-startup-")
    # The home and shell are the run's own: start-up installs the command-line
    # tool and PATH blocks into the home it finds.
    env = dict(os.environ, HOME=home, SHELL="/bin/sh", ZDOTDIR=home,
               RAZ_TRACE_ASSETS="1", RAZ_DATA_DIR=os.path.join(home, "data"),
               XDG_DATA_HOME=os.path.join(home, "share"), XDG_CACHE_HOME=os.path.join(home, "cache"),
               XDG_CONFIG_HOME=os.path.join(home, "config"))
    start = time.monotonic()
    p = subprocess.Popen([program], env=env, stderr=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True,
                         start_new_session=True)
    shown = None
    for line in p.stderr:
        parts = line.split()
        if len(parts) == 3 and parts[0] == "asset" and parts[1] == MARKS[kind]:
            shown = float(parts[2]) - start
            break
    # Keep reading so the program never blocks on a full pipe.
    threading.Thread(target=lambda: [None for _ in p.stderr], daemon=True).start()
    time.sleep(idle)
    pss = pss_kib(p.pid)
    os.killpg(p.pid, signal.SIGTERM)
    try:
        p.wait(5)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        p.wait()
    subprocess.run(["rm", "-rf", home])
    return shown, pss


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--app", required=True)
    ap.add_argument("--minimal", required=True)
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--idle", type=float, default=3.0)
    args = ap.parse_args()
    programs = {"app": args.app, "minimal": args.minimal}
    results = {k: [] for k in programs}
    for kind, program in programs.items():
        run_once(kind, program, 0.5)  # warm the file cache; not counted
    for _ in range(args.runs):
        for kind, program in programs.items():
            results[kind].append(run_once(kind, program, args.idle))
    for kind, rows in results.items():
        starts = [s for s, _ in rows if s is not None]
        pss = [m for _, m in rows]
        print(f"{kind:8s} start-up median {statistics.median(starts) * 1000:7.1f} ms "
              f"(min {min(starts) * 1000:.1f}, max {max(starts) * 1000:.1f}, n={len(starts)}); "
              f"PSS median {statistics.median(pss) / 1024:6.1f} MiB")
    a = statistics.median(s for s, _ in results["app"])
    m = statistics.median(s for s, _ in results["minimal"])
    print(f"ratio app/minimal start-up: {a / m:.2f}")


if __name__ == "__main__":
    main()
