#!/usr/bin/env bash
# Installs what the app needs, builds it, and starts it against the local parts
# API with a generated demo library.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh app
# The app, the harness and the demo tools only: no unit tests.
# Never a test build, even where build/ was configured as one before: only a test
# build carries a throwaway update key and lets WebDriver steer the window.
bash scripts/build.sh build -DOV_BUILD_TESTS=OFF -DOV_TEST_BUILD=OFF
exec bash scripts/demo.sh build
