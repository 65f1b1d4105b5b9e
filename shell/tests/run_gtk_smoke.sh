#!/bin/sh
# Runs the GTK smoke program on a virtual display with a session bus of its
# own, under a hard time limit. Skips (exit 77) when the tools are missing.
set -u
if ! command -v Xvfb >/dev/null 2>&1; then
  echo "SKIP: Xvfb is not installed (Debian package xvfb); the GTK backend test needs a virtual display"
  exit 77
fi
if ! command -v dbus-run-session >/dev/null 2>&1; then
  echo "SKIP: dbus-run-session is not installed (Debian package dbus)"
  exit 77
fi
# Under AddressSanitizer, ignore what the toolkit libraries hold until exit.
LSAN_OPTIONS="suppressions=$(dirname "$0")/toolkit.lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export LSAN_OPTIONS
# A display of its own, whose number Xvfb chooses: these cases run at once.
exec timeout -k 5 45 dbus-run-session -- "$(dirname "$0")/../../tests/support/with_display.sh" \
  "-screen 0 1280x800x24 -nolisten tcp" "$@"
