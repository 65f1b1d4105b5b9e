#!/bin/sh
# A longer random-kill loop over the stand-in's settings save: each round
# saves settings with 300 tool servers' credentials, kills the service at a
# random moment of a second save, starts it again and checks that the
# settings record, `preferences` and credentials.json all hold the first
# save or all the second. Prints the rounds and how many ended old, new,
# partial or with leftovers (a next key file or journal entry left behind).
#
#   bench/kill_loops/save_settings.sh [BUILD_DIR] [ROUNDS]
set -eu
build=${1:-build}
rounds=${2:-100}
# The loop gives itself 5 s a round; the test programs end a test that runs
# past RAZ_TEST_HANG_SECONDS (30 s unless set), so the limit is the loop's
# own with a margin.
exec env RAZ_KILL_LOOP_ROUNDS="$rounds" RAZ_TEST_HANG_SECONDS=$((rounds * 5 + 60)) "$build/tests/raz_standin_tests" \
  --gtest_filter='StandinSettingsSave.RandomKillsLeaveOldOrNew'
