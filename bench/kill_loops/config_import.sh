#!/bin/sh
# The settings import killed at random while it applies, many rounds: each
# round a fresh installation, a kill, then the next start's finishing.
# Prints "random kills: rounds R, old O, new N, partial P, leftovers L".
#   bench/kill_loops/config_import.sh [build dir] [rounds]
set -eu
build=${1:-build}
rounds=${2:-40}
RAZ_KILL_ROUNDS=$rounds "$build/tests/raz_config_command_tests" \
  --gtest_filter='InterruptedImports.RandomKillsLeaveOldOrNew' | grep -E 'random kills|OK|FAILED'
