#!/bin/sh
# Runs the end-to-end tests against the application at $1 on a virtual
# display with a session bus of its own, under a hard time limit
# (RAZ_E2E_SECONDS, 280 by default). Leaves screenshots in $2. The tests
# are those of this folder, or the test files named after $2. Skips
# (exit 77) when a tool is missing. Nothing the run started outlives it,
# however it ends.
set -u
app="$1"
artifacts="${2:-$(mktemp -d)}"
here="$(cd "$(dirname "$0")" && pwd)"
shift $(($# < 2 ? $# : 2))
[ $# -gt 0 ] || set -- "$here"
skip() {
  echo "SKIP: $1"
  exit 77
}
command -v Xvfb >/dev/null 2>&1 || skip "Xvfb is not installed (Debian package xvfb)"
command -v dbus-run-session >/dev/null 2>&1 || skip "dbus-run-session is not installed (Debian package dbus)"
command -v WebKitWebDriver >/dev/null 2>&1 || skip "WebKitWebDriver is not installed (Debian package webkit2gtk-driver)"
[ -x /usr/bin/python3 ] || skip "/usr/bin/python3 is missing"
/usr/bin/python3 -c "import pytest, selenium" >/dev/null 2>&1 ||
  skip "pytest or selenium is missing for /usr/bin/python3 (Debian packages python3-pytest, python3-selenium)"
[ -x "$app" ] || { echo "no application at $app"; exit 1; }
mkdir -p "$artifacts"
# Under AddressSanitizer, ignore what the toolkit libraries hold until exit.
LSAN_OPTIONS="suppressions=$here/../../shell/tests/toolkit.lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export LSAN_OPTIONS
UBSAN_OPTIONS="print_stacktrace=1${UBSAN_OPTIONS:+:$UBSAN_OPTIONS}"
export UBSAN_OPTIONS
export RAZ_ZODU_BIN="$app" RAZ_E2E_ARTIFACTS="$artifacts"
# A run ended at its time limit (CTest kills this process with SIGKILL, so
# no handler of ours runs) would leave the web driver and the service the
# application started behind, both in sessions of their own. Everything
# the run starts carries its marker, and a guard outside the run ends each
# process that does once this process (timeout, after the exec) is gone.
RAZ_E2E_RUN="$$-$(date +%s%N)"
export RAZ_E2E_RUN
watching=$(env -u RAZ_TEST_RUN setsid -f /usr/bin/python3 "$here/../support/run_guard.py" "$$" \
  "RAZ_E2E_RUN=$RAZ_E2E_RUN" </dev/null)
[ "$watching" = "watching $$" ] || { echo "the run's guard did not start"; exit 1; }
exec timeout -k 5 "${RAZ_E2E_SECONDS:-280}" dbus-run-session -- "$here/../support/with_display.sh" "-screen 0 1600x1000x24 -nolisten tcp" \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider -o console_output_style=classic "$@"
