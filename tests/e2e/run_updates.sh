#!/bin/sh
# Runs the end-to-end test of the update cycle against the application at $1
# the way run_e2e.sh runs the others, on its own and with a time limit of
# its own. Leaves screenshots in $2.
set -u
here="$(cd "$(dirname "$0")" && pwd)"
# The test installs this (test) build into a scratch prefix.
export RAZ_E2E_UPDATES=1 RAZ_E2E_SECONDS=140 RAZ_INSTALL_TEST_BUILD=1
exec "$here/run_e2e.sh" "$1" "${2:-$(mktemp -d)}" "$here/test_updates.py"
