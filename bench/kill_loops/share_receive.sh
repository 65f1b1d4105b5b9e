#!/bin/sh
# Kills share receptions at random moments and reports what the
# destination showed: the whole received folder (new), nothing of it
# (old), a part of it (partial), and what the start-up sweep left behind
# (leftovers). Usage: share_receive.sh [share test program] [rounds]
set -eu
program=${1:-build/tests/raz_share_tests}
rounds=${2:-200}
RAZ_SHARE_RECEIVE_KILL_ROUNDS=$rounds timeout 600 "$program" --gtest_filter='Receive.RandomKillsLeaveOldOrNew' |
  grep -E 'kill loop|PASSED|FAILED'
