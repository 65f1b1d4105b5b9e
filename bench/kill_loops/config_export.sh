#!/bin/sh
# The settings export killed at random while it writes the chosen file,
# many rounds: each round a fresh target holding an older backup, a kill,
# then the next start's clearing.
# Prints "random kills: rounds R, old O, new N, partial P, leftovers L".
#   bench/kill_loops/config_export.sh [build dir] [rounds]
set -eu
build=${1:-build}
rounds=${2:-100}
# The test programs end a test that runs past RAZ_TEST_HANG_SECONDS (30 s
# unless set): a round takes well under a second, even on a busy machine.
RAZ_KILL_ROUNDS=$rounds RAZ_TEST_HANG_SECONDS=$((rounds + 60)) "$build/tests/raz_config_command_tests" \
  --gtest_filter='InterruptedExports.RandomKillsLeaveOldOrNew' | grep -E 'random kills|OK|FAILED'
