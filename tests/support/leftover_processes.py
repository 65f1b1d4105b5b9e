#!/usr/bin/python3
"""Fails the test run when a process that one of its tests started is still
alive once every test has ended.

Every test of the run carries RAZ_TEST_RUN=<build folder> in its environment,
and whatever it starts (the application, stand-in services, the virtual
display of the end-to-end tests) inherits it. A process that is still ending
(a service a test stopped just before it finished) gets a few seconds; what
is left after them is named, ended, and fails the run.
"""
import os
import signal
import sys
import time

GRACE_SECONDS = 10


def leftovers(marker):
    own = {os.getpid(), os.getppid()}
    found = {}
    for name in os.listdir("/proc"):
        if not name.isdigit() or int(name) in own:
            continue
        try:
            with open(f"/proc/{name}/environ", "rb") as f:
                env = f.read().split(b"\0")
            if marker not in env:
                continue
            with open(f"/proc/{name}/stat", "rb") as f:
                if f.read().rsplit(b")", 1)[1].split()[0] == b"Z":
                    continue  # ended, waiting for its parent to collect it
            with open(f"/proc/{name}/cmdline", "rb") as f:
                found[int(name)] = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
        except OSError:
            continue
    return found


def main():
    if len(sys.argv) != 2:
        print("usage: leftover_processes.py RUN-MARKER", file=sys.stderr)
        return 2
    marker = ("RAZ_TEST_RUN=" + sys.argv[1]).encode()
    deadline = time.monotonic() + GRACE_SECONDS
    found = leftovers(marker)
    while found and time.monotonic() < deadline:
        time.sleep(0.2)
        found = leftovers(marker)
    if not found:
        print("no process of the test run is left")
        return 0
    for pid, cmdline in sorted(found.items()):
        print(f"left running by the test run: pid {pid}: {cmdline}")
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass
    return 1


if __name__ == "__main__":
    sys.exit(main())
