#!/bin/sh
# Measures the side panel of the real window with a large folder: the time
# from a folder's listing reaching the page to its first screen of rows
# painted, and the frames of scrolling its tree, for folders of 10,000,
# 30,000 and 100,000 empty files, on a virtual display with a session bus
# of its own.
#   bench/side_panel/run.sh BUILD_DIR [SIZES]     (SIZES: "10000 30000 100000")
set -eu
build="${1:-build}"
sizes="${2:-10000 30000 100000}"
here="$(cd "$(dirname "$0")" && pwd)"
export RAZ_ZODU_BIN="$(cd "$build" && pwd)/bin/raz-zodu"
exec timeout -k 5 900 dbus-run-session -- xvfb-run -a -s "-screen 0 1600x1000x24 -nolisten tcp" \
  /usr/bin/python3 "$here/measure.py" $sizes
