#!/usr/bin/env bash
# Builds the page and the native program.
#   scripts/build.sh [BUILD_DIR] [extra cmake args...]
# The page goes to web/build (compiled into the program); the native side to
# BUILD_DIR (default: build).
set -euo pipefail
cd "$(dirname "$0")/.."
dir="${1:-build}"
shift || true

if [ -f package-lock.json ]; then
  if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    npm ci --no-audit --no-fund
  fi
  if npm pkg get scripts.build -w web 2>/dev/null | grep -q '"build"\|vite'; then
    npm run build -w web
  fi
fi

# The program is built with its page: a build dir configured before without it
# (-DOV_ALLOW_NO_PAGE=ON, for unit tests) is switched back.
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="${OV_BUILD_TYPE:-RelWithDebInfo}" -DOV_ALLOW_NO_PAGE=OFF "$@"
ninja -C "$dir"
