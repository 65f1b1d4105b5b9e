#!/bin/sh
# Kills the application at random moments of a data-folder move (while
# its journal is written, while the tool copies, after it has recorded the
# new folder), many rounds, and prints what the next start found each
# time: old (the old folder recorded and whole, nothing in the
# destination), new (the destination recorded and whole), partial, and
# leftovers (the move's journal or its temporary files after the start).
#   bench/kill_loops/migration.sh [build folder] [rounds] [seconds]
# The loop stops after `seconds` (default 240) whatever the count; the
# loop lives in the app's tests and runs the stand-in's "service migrate".
set -eu
build=${1:-build}
rounds=${2:-100}
seconds=${3:-240}
RAZ_MIGRATION_KILL_ROUNDS=$rounds RAZ_MIGRATION_KILL_SECONDS=$seconds RAZ_TEST_HANG_SECONDS=$((seconds + 60)) \
  "$build/tests/raz_app_tests" --gtest_filter='Interrupted.RandomKillsLeaveOldOrNew' |
  grep -E '^migration kill loop:|^\[  (PASSED|FAILED)'
