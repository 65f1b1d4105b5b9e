#!/bin/sh
# Measures the reader with a 16 MiB text file in the real window: the time
# from read_document to the first screen of text drawn, and the frame time
# while scrolling, on a virtual display with a session bus of its own.
#   bench/reader/run.sh BUILD_DIR [RUNS]
set -eu
build="${1:-build}"
runs="${2:-5}"
here="$(cd "$(dirname "$0")" && pwd)"
exec timeout -k 5 600 dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" \
  /usr/bin/python3 "$here/measure.py" --app "$build/bin/raz-zodu" --runs "$runs"
