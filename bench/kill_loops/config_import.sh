#!/bin/sh
# The settings import killed at random while it applies, many rounds: each
# round a fresh installation, a kill, then the next start's finishing.
# Prints "random kills: rounds R, old O, new N, partial P, leftovers L".
#   bench/kill_loops/config_import.sh [build dir] [rounds]
set -eu
build=${1:-build}
rounds=${2:-40}
# Asked for rounds, the loop stops after 600 s whatever the count; the test
# programs end a test that runs past RAZ_TEST_HANG_SECONDS (30 s unless
# set), so the limit is the loop's own with a margin.
RAZ_KILL_ROUNDS=$rounds RAZ_TEST_HANG_SECONDS=660 "$build/tests/raz_config_command_tests" \
  --gtest_filter='InterruptedImports.RandomKillsLeaveOldOrNew' | grep -E 'random kills|OK|FAILED'
