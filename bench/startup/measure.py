"""Start-up and memory of the application next to the minimal WebKitGTK
program. Both mark their page as shown by the request of an image that the
page's script adds once it runs ("asset PATH SECONDS" on standard error,
monotonic clock); the time from exec to that request is the start-up. The
PSS of the whole process tree (the program and its web processes) is read
after both have idled.

Three programs take turns, in an order that rotates from round to round so
that none always runs right after another: the application, the one-window
minimal program (the start-up yardstick) and the two-window minimal program
(the memory yardstick: the application keeps two windows). The service the
application starts is stopped by the process id of its endpoint record
after every run, so no run inherits a warm service. Warm starts run with
the file cache as the rounds before left it; cold starts drop the page cache
first (/proc/sys/vm/drop_caches, as root) and are left out, with a note,
where the machine does not allow it."""
import argparse
import json
import os
import signal
import statistics
import subprocess
import tempfile
import threading
import time

MARKS = {"app": "/assets/brand.svg", "before": "/assets/brand.svg", "minimal": "/assets/mark.svg",
         "minimal2": "/assets/mark.svg"}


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


def process_pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def service_pids(home):
    """The pids of the services whose endpoint records lie under the run's home."""
    pids = []
    for d, _, files in os.walk(home):
        if "raz-service.json" in files:
            try:
                with open(os.path.join(d, "raz-service.json")) as f:
                    pids.append(int(json.load(f)["pid"]))
            except (OSError, ValueError, KeyError, TypeError):
                pass
    return pids


def pss_kib(pid, home=None):
    """The PSS of the whole tree, and of the part of it that is the service
    (counted in the tree whether or not the service is one of its
    descendants: a user's memory holds it either way)."""
    pids = set(tree(pid))
    service = set(service_pids(home)) if home else set()
    total = sum(process_pss_kib(p) for p in pids | service)
    return total, sum(process_pss_kib(p) for p in service)


def read_bytes(pids):
    """Bytes the processes have had read from storage so far."""
    total = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/io") as f:
                for line in f:
                    if line.startswith("read_bytes:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


def drop_page_cache():
    """True when the page cache was dropped."""
    try:
        os.sync()
        with open("/proc/sys/vm/drop_caches", "w") as f:
            f.write("3\n")
        return True
    except OSError:
        return False


def alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False
    except PermissionError:
        return True


def stop_service(home):
    """Stops the service the run left behind, by the pid of its endpoint
    record (wherever under the run's home the data directory is)."""
    records = [os.path.join(d, "raz-service.json") for d, _, files in os.walk(home) if "raz-service.json" in files]
    for record in records:
        try:
            with open(record) as f:
                pid = int(json.load(f)["pid"])
        except (OSError, ValueError, KeyError, TypeError):
            continue
        stop_pid(pid)


def stop_pid(pid):
    if pid <= 1:
        return
    for sig, wait in ((signal.SIGTERM, 3.0), (signal.SIGKILL, 2.0)):
        try:
            os.kill(pid, sig)
        except ProcessLookupError:
            return
        end = time.monotonic() + wait
        while time.monotonic() < end and alive(pid):
            time.sleep(0.02)
        if not alive(pid):
            return


def end_group(p):
    """Ends the program started in a session of its own, and its children."""
    os.killpg(p.pid, signal.SIGTERM)
    try:
        p.wait(5)
    except subprocess.TimeoutExpired:
        os.killpg(p.pid, signal.SIGKILL)
        p.wait()


def run_once(kind, command, idle, home):
    # The home and shell are the program's own, kept from run to run as a
    # user's are: the application's first start installs the command-line
    # tool and PATH blocks into it (the not-counted first run), every later
    # start finds them current, as every start after a user's first does.
    env = dict(os.environ, HOME=home, SHELL="/bin/sh", ZDOTDIR=home,
               RAZ_TRACE_ASSETS="1", RAZ_DATA_DIR=os.path.join(home, "data"),
               XDG_DATA_HOME=os.path.join(home, "share"), XDG_CACHE_HOME=os.path.join(home, "cache"),
               XDG_CONFIG_HOME=os.path.join(home, "config"))
    start = time.monotonic()
    p = subprocess.Popen(command, env=env, stderr=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True,
                         start_new_session=True)
    shown = None
    for line in p.stderr:
        parts = line.split()
        if len(parts) == 3 and parts[0] == "asset" and parts[1] == MARKS[kind]:
            shown = float(parts[2]) - start
            break
    # What the tree (and a service it started) had read from storage by
    # its first picture: the part of a cold start that waits for the disk.
    storage = read_bytes(set(tree(p.pid)) | set(service_pids(home)))
    # Keep reading so the program never blocks on a full pipe.
    threading.Thread(target=lambda: [None for _ in p.stderr], daemon=True).start()
    time.sleep(idle)
    pss = pss_kib(p.pid, home)
    end_group(p)
    if kind in ("app", "before"):
        stop_service(home)
    return shown, pss, storage


def summary(rows):
    starts = [t for t, _, _ in rows if t is not None]
    pss = [m / 1024 for _, (m, _), _ in rows]
    return starts, pss


def service_pss(rows):
    return [s / 1024 for _, (_, s), _ in rows]


def storage_mib(rows):
    return [b / 1048576 for _, _, b in rows]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--app", required=True)
    ap.add_argument("--minimal", required=True)
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--cold-runs", type=int, default=3)
    ap.add_argument("--idle", type=float, default=3.0)
    # Another build of the application (the one before a change), taking
    # its turns in the same rotation, so that before and after meet the
    # same load.
    ap.add_argument("--before")
    args = ap.parse_args()
    # Users always have the bundled tool: every start runs its upkeep, and
    # the service starts from it. A start measured without it is not theirs.
    for app in filter(None, (args.app, args.before)):
        tool = os.path.join(os.path.dirname(os.path.abspath(app)), "..", "share", "raz-zodu", "bin", "raz")
        if not os.access(tool, os.X_OK):
            raise SystemExit(f"measure: the bundled tool is not staged beside {app} ({os.path.normpath(tool)}): "
                             "build the raz target too, as users have it")
    programs = {"app": [args.app], "minimal": [args.minimal], "minimal2": [args.minimal, "--windows", "2"]}
    if args.before:
        programs["before"] = [args.before]
    kinds = list(programs)
    warm = {k: [] for k in kinds}
    cold = {k: [] for k in kinds}
    homes = {k: tempfile.mkdtemp(prefix=f"raz-startup-{k}-") for k in kinds}
    for kind in kinds:
        run_once(kind, programs[kind], 0.5, homes[kind])  # the first start, and the file cache; not counted
    for i in range(args.runs):
        order = kinds[i % len(kinds):] + kinds[:i % len(kinds)]
        for kind in order:
            warm[kind].append(run_once(kind, programs[kind], args.idle, homes[kind]))
    cold_note = None
    for i in range(args.cold_runs):
        order = kinds[i % len(kinds):] + kinds[:i % len(kinds)]
        for kind in order:
            if not drop_page_cache():
                cold_note = "cold starts not measured: the page cache cannot be dropped here"
                break
            cold[kind].append(run_once(kind, programs[kind], args.idle, homes[kind]))
        if cold_note:
            break
    for home in homes.values():
        subprocess.run(["rm", "-rf", home])
    print(f"load: {os.getloadavg()[0]:.2f} {os.getloadavg()[1]:.2f} {os.getloadavg()[2]:.2f}")
    for label, results in (("warm", warm), ("cold", cold)):
        for kind in kinds:
            starts, pss = summary(results[kind])
            if not starts:
                continue
            read = storage_mib(results[kind])
            print(f"{label} {kind:8s} start-up median {statistics.median(starts) * 1000:7.1f} ms "
                  f"(min {min(starts) * 1000:.1f}, max {max(starts) * 1000:.1f}, n={len(starts)}); "
                  f"PSS median {statistics.median(pss):6.1f} MiB (min {min(pss):.1f}); "
                  f"read from storage by the first picture median {statistics.median(read):6.1f} MiB")
    for label, results in (("warm", warm), ("cold", cold)):
        m, _ = summary(results["minimal"])
        for kind in ("app", "before"):
            a, _ = summary(results.get(kind, []))
            if a and m:
                print(f"ratio {label} start-up {kind}/minimal (one window): "
                      f"{statistics.median(a) / statistics.median(m):.2f} (min/min {min(a) / min(m):.2f})")
    _, pa = summary(warm["app"])
    _, p2 = summary(warm["minimal2"])
    _, p1 = summary(warm["minimal"])
    print(f"ratio PSS app/minimal (two windows): {statistics.median(pa) / statistics.median(p2):.2f}; "
          f"app/minimal (one window): {statistics.median(pa) / statistics.median(p1):.2f}")
    # The memory goal leaves the service's own memory out: the minimal
    # program has no service.
    ps = service_pss(warm["app"])
    own = [a - s for a, s in zip(pa, ps)]
    print(f"ratio PSS app less its service/minimal (two windows): "
          f"{statistics.median(own) / statistics.median(p2):.2f} "
          f"(service median {statistics.median(ps):.1f} MiB)")
    if cold_note:
        print(cold_note)


if __name__ == "__main__":
    main()
