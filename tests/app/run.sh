#!/usr/bin/env bash
# The real-app tests: the test build (-DOV_TEST_BUILD=ON) driven by
# WebKitWebDriver on a display of its own: the window, the update, the sign-in,
# the import and the main screen (offline start, result list, drag region).
#   OV_APP_BUILD=build-win-test bash tests/app/run.sh
# Ends with one line "N passed, N failed" over all of them.
set -uo pipefail
cd "$(dirname "$0")/../.."
build="${OV_APP_BUILD:-build-test}"
export OV_APP="$(cd "$build" && pwd)/orvanta-parts"
passed=0 failed=0 status=0
for suite in window update account import page; do
  log=$(mktemp)
  xvfb-run -a -s "-screen 0 1600x1200x24" node "tests/app/$suite.test.mjs" | tee "$log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || status=1
  line=$(grep -E '^[0-9]+ passed, [0-9]+ failed$' "$log" | tail -n1)
  rm -f "$log"
  if [ -z "$line" ]; then failed=$((failed + 1)); status=1; continue; fi
  passed=$((passed + ${line%% passed*}))
  failed=$((failed + $(sed -E 's/.* ([0-9]+) failed$/\1/' <<<"$line")))
done
echo "$passed passed, $failed failed"
exit $status
