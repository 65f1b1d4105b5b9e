#!/bin/sh
# Measures the application's cold start (exec to its first page shown) and
# the whole process tree's PSS with both windows idle, next to the minimal
# WebKitGTK program, on a virtual display with a session bus of its own.
#   bench/startup/run.sh BUILD_DIR [RUNS] [MEASURE.PY OPTIONS...]
# (for example --app OTHER/raz-zodu --before OLD/raz-zodu: an application
# binary finds its bundled tool beside it, in ../share/raz-zodu/bin).
set -eu
build="${1:-build}"
runs="${2:-7}"
[ $# -gt 0 ] && shift
[ $# -gt 0 ] && shift
here="$(cd "$(dirname "$0")" && pwd)"
exec timeout -k 5 900 dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" \
  /usr/bin/python3 "$here/measure.py" --app "$build/bin/raz-zodu" --minimal "$build/bin/startup-minimal-webkit" \
  --runs "$runs" "$@"
