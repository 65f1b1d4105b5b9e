#!/bin/sh
# Runs a command on a virtual display of its own:
#   with_display.sh "<Xvfb options>" command [arguments...]
# Xvfb chooses a free display number itself and says which (-displayfd),
# so that runs started at the same moment never take one number, as two
# scans of the lock files for a free number can.
set -u
options="$1"
shift
dir=$(mktemp -d "${TMPDIR:-/tmp}/raz-display-XXXXXX") || exit 1
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
trap 'exit 129' HUP
# shellcheck disable=SC2086 # the options are words of their own
Xvfb -displayfd 3 $options 3>"$dir/display" >"$dir/log" 2>&1 &
server=$!
# The number is written once the server takes clients.
tries=0
until grep -q '[0-9]' "$dir/display" 2>/dev/null; do
  if ! kill -0 "$server" 2>/dev/null; then
    echo "Xvfb did not start:" >&2
    cat "$dir/log" >&2
    exit 1
  fi
  tries=$((tries + 1))
  if [ "$tries" -gt 1200 ]; then
    echo "Xvfb gave no display within 60 s" >&2
    exit 1
  fi
  sleep 0.05
done
DISPLAY=":$(tr -dc 0-9 <"$dir/display")"
export DISPLAY
unset XAUTHORITY
"$@"
