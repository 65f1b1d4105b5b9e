#!/bin/sh
# Idle processor time of the application next to the two-window minimal
# WebKitGTK program, on a virtual display with a session bus of its own
# (bench/idle/idle_cpu.py says how it is measured).
#   bench/idle/run.sh BUILD_DIR [IDLE_CPU.PY OPTIONS...]
# e.g. bench/idle/run.sh build-release --rounds 3 --threads 8
set -eu
build="${1:-build-release}"
[ $# -gt 0 ] && shift
here="$(cd "$(dirname "$0")" && pwd)"
exec timeout -k 5 1800 dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" \
  /usr/bin/python3 "$here/idle_cpu.py" --app "$build/bin/raz-zodu" --minimal "$build/bin/startup-minimal-webkit" "$@"
