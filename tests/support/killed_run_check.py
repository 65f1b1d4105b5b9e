#!/usr/bin/python3
"""An end-to-end run killed as CTest kills a test at its time limit (SIGKILL
to the process it started) leaves no process behind.

    killed_run_check.py RUNNER APP TEST-FILE [pytest arguments...]

Starts RUNNER (run_e2e.sh) on APP and TEST-FILE, waits until the run's
application, web driver, web process and the stand-in service it started
all live, kills the runner with SIGKILL and then waits for every process
of the run to be gone; whatever is still alive after the grace period is
named, ended, and fails the check. The run's processes are found as
leftover_processes.py finds those of a test run: by a marker in their
environment, here one of this check alone. Skips (77) as the runner does.
"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from leftover_processes import leftovers  # noqa: E402

TIME_SCALE = float(os.environ.get("RAZ_E2E_TIME_SCALE", "1"))
START_SECONDS = 120 * TIME_SCALE
GONE_SECONDS = 30 * TIME_SCALE

KINDS = {
    "application": lambda cmd, exe, app: exe == app,
    "web driver": lambda cmd, exe, app: os.path.basename(exe) == "WebKitWebDriver",
    "web process": lambda cmd, exe, app: os.path.basename(exe) == "WebKitWebProcess",
    "stand-in service": lambda cmd, exe, app: cmd.endswith(" service serve"),
}


def run_processes(marker):
    """pid -> (command line, executable) of the live processes of the run."""
    out = {}
    for pid, cmdline in leftovers(marker).items():
        try:
            exe = os.path.realpath(f"/proc/{pid}/exe")
        except OSError:
            continue
        out[pid] = (cmdline, exe)
    return out


def missing_kinds(marker, app):
    seen = run_processes(marker).values()
    return [kind for kind, test in KINDS.items() if not any(test(cmd, exe, app) for cmd, exe in seen)]


def main():
    artifacts = tempfile.mkdtemp(prefix="raz-killed-run-")
    try:
        return check(artifacts)
    finally:
        shutil.rmtree(artifacts, ignore_errors=True)


def check(artifacts):
    if len(sys.argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    runner, app, *tests = sys.argv[1:]
    app = os.path.realpath(app)
    name = "RAZ_KILLED_RUN_CHECK"
    value = uuid.uuid4().hex
    marker = f"{name}={value}".encode()
    env = dict(os.environ, **{name: value})
    run = subprocess.Popen([runner, app, artifacts, *tests], env=env)
    deadline = time.monotonic() + START_SECONDS
    missing = missing_kinds(marker, app)
    while missing and time.monotonic() < deadline and run.poll() is None:
        time.sleep(0.1)
        missing = missing_kinds(marker, app)
    if run.poll() is not None:
        if run.returncode == 77:
            return 77
        print(f"the run ended ({run.returncode}) before all of {', '.join(missing)} ran", file=sys.stderr)
        return 1
    if missing:
        run.kill()
        run.wait()
        print(f"no {', '.join(missing)} of the run within {START_SECONDS:.0f} s", file=sys.stderr)
        return 1
    print("running: " + "; ".join(f"{pid} {cmd}" for pid, (cmd, _) in sorted(run_processes(marker).items())))
    # As CTest ends a test at its time limit.
    os.kill(run.pid, signal.SIGKILL)
    run.wait()
    deadline = time.monotonic() + GONE_SECONDS
    left = run_processes(marker)
    while left and time.monotonic() < deadline:
        time.sleep(0.1)
        left = run_processes(marker)
    if not left:
        print("no process of the killed run is left")
        return 0
    for pid, (cmdline, _) in sorted(left.items()):
        print(f"left running by the killed run: pid {pid}: {cmdline}", file=sys.stderr)
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    return 1


if __name__ == "__main__":
    sys.exit(main())
