#!/bin/sh
# A longer random-kill loop over the update install: each round installs a
# signed archive into a fresh prefix in a child process, kills it at a
# random moment, lets the next start settle the prefix and counts what it
# finds (old tree, new tree, anything else, anything left beside it).
#
#   bench/kill_loops/update_install.sh [BUILD] [ROUNDS] [SECONDS]
#   (defaults: build, 500 rounds, at most 120 seconds)
set -eu
cd "$(dirname "$0")/../.."
build="${1:-build}"
tests="$build/tests/raz_app_tests"
if [ ! -x "$tests" ]; then
  echo "update_install: $tests is missing; build the target raz_app_tests first" >&2
  exit 1
fi
seconds="${3:-120}"
# The test programs end a test that runs past RAZ_TEST_HANG_SECONDS.
RAZ_KILL_LOOP_ROUNDS="${2:-500}" RAZ_KILL_LOOP_SECONDS="$seconds" RAZ_TEST_HANG_SECONDS=$((seconds + 30)) \
  "$tests" --gtest_filter='InstallKills.AtRandomMomentsTheNextStartFindsTheOldTreeOrTheNewOne' |
  grep -E '^kill loop:|^\[  (PASSED|FAILED) '
