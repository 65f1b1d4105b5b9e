#!/bin/sh
# Kills share receptions at random moments and reports what the
# destination showed: the whole received folder (new), nothing of it
# (old), a part of it (partial), and what the start-up sweep left behind
# (leftovers). Usage: share_receive.sh [share test program] [rounds] [seconds]
# The program is ended as hung after `seconds` (default 600): the test
# programs end a test that runs past RAZ_TEST_HANG_SECONDS (30 s unless
# set), and this loop runs for as many rounds as it is asked.
set -eu
program=${1:-build/tests/raz_share_tests}
rounds=${2:-200}
seconds=${3:-600}
RAZ_SHARE_RECEIVE_KILL_ROUNDS=$rounds RAZ_TEST_HANG_SECONDS=$seconds "$program" \
  --gtest_filter='Receive.RandomKillsLeaveOldOrNew' | grep -E 'kill loop|PASSED|FAILED'
