#!/usr/bin/env bash
# The real-app window tests: the test build (-DOV_TEST_BUILD=ON) driven by
# WebKitWebDriver on a display of its own.
#   OV_APP_BUILD=build-win-test bash tests/app/run.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${OV_APP_BUILD:-build-test}"
export OV_APP="$(cd "$build" && pwd)/orvanta-parts"
exec xvfb-run -a -s "-screen 0 1600x1200x24" node tests/app/window.test.mjs
