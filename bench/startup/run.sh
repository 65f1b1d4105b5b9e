#!/bin/sh
# Measures the application's cold start (exec to its first page shown) and
# the whole process tree's PSS with both windows idle, next to the minimal
# WebKitGTK program, on a virtual display with a session bus of its own.
#   bench/startup/run.sh BUILD_DIR [RUNS]
set -eu
build="${1:-build}"
runs="${2:-7}"
here="$(cd "$(dirname "$0")" && pwd)"
exec timeout -k 5 600 dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" \
  /usr/bin/python3 "$here/measure.py" --app "$build/bin/raz-zodu" --minimal "$build/bin/startup-minimal-webkit" \
  --runs "$runs"
