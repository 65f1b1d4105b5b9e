#!/bin/sh
# Kills the copy of a finished note import at random moments, many rounds,
# and prints what a start found each time: old (the destination as it
# was), new (every file in place, the root still to ask for), partial, and
# leftovers (sibling or working folders the start did not remove).
#   bench/kill_loops/note_import.sh [build folder] [rounds] [seconds]
# The loop stops after `seconds` (default 240) whatever the count; a
# test-build binary is needed: its kill seam and the loop live in the
# app's tests.
set -eu
build=${1:-build}
rounds=${2:-200}
seconds=${3:-240}
RAZ_IMPORT_KILL_ROUNDS=$rounds RAZ_IMPORT_KILL_SECONDS=$seconds RAZ_TEST_HANG_SECONDS=$((seconds + 60)) "$build/tests/raz_app_tests" --gtest_filter='ImportKills.RandomKillsLeaveOldOrNew' |
  grep -E '^kill loop:|^\[  (PASSED|FAILED)'
