#!/usr/bin/python3
"""Ends what a test run left behind once the process that ran it is gone.

    run_guard.py PID MARKER

Watches process PID (the runner a test harness started, and may kill with
SIGKILL at its time limit, so that no handler of the runner's own can run)
and, as soon as it has ended, ends every process whose environment holds
MARKER (NAME=VALUE), with SIGTERM and after a grace with SIGKILL: what the
run started inherits it, the processes that
left the runner's process group or session (a web driver, the service the
application starts detached) included. Started in a session of its own, so
that nothing that ends the runner's group ends the guard too.

It prints one line ("watching PID") and closes its standard output once it
watches, so that a caller reading that output knows the watch is in place;
what it ends afterwards is said on standard error.
"""
import os
import select
import signal
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from leftover_processes import leftovers  # noqa: E402

# Asked first, the run's processes end as they would at a time limit of
# their own (the display's script removes its folder, the tests end their
# fixtures); what still lives after the grace is killed.
GRACE_SECONDS = 5
# Processes of the run may still start others while they are being ended
# (a shell between two commands): the scan goes on until it finds none.
SCANS = 200


def signal_all(marker, sig, ended):
    found = leftovers(marker)
    for pid, cmdline in found.items():
        try:
            os.kill(pid, sig)
            ended.setdefault(pid, cmdline)
        except OSError:
            pass
    return found


def end_all(marker):
    ended = {}
    signal_all(marker, signal.SIGTERM, ended)
    deadline = time.monotonic() + GRACE_SECONDS
    while leftovers(marker) and time.monotonic() < deadline:
        time.sleep(0.05)
    for _ in range(SCANS):
        if not signal_all(marker, signal.SIGKILL, ended):
            break
        time.sleep(0.05)
    return ended


def main():
    if len(sys.argv) != 3 or not sys.argv[1].isdigit() or "=" not in sys.argv[2]:
        print("usage: run_guard.py PID NAME=VALUE", file=sys.stderr)
        return 2
    pid, marker = int(sys.argv[1]), sys.argv[2].encode()
    watched = None
    try:
        watched = os.pidfd_open(pid)
    except ProcessLookupError:
        pass  # already gone: end what it left at once
    except OSError:
        watched = -1  # no process descriptors on this kernel: look now and then
    print(f"watching {pid}", flush=True)
    os.dup2(sys.stderr.fileno(), sys.stdout.fileno())
    if watched == -1:
        while os.path.exists(f"/proc/{pid}"):
            time.sleep(0.2)
    elif watched is not None:
        select.select([watched], [], [])
        os.close(watched)
    for pid, cmdline in sorted(end_all(marker).items()):
        print(f"ended, left running by the ended run: pid {pid}: {cmdline}", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
