#!/usr/bin/env bash
# Runs the catalog benchmark on an optimised build. The million-part library
# is generated on the first run and kept in bench/cache/ (git-ignored).
#
#   bench/run.sh [ov_bench options: --runs N --only TEXT --parts N --seed S --library FILE]
#
# BUILD_DIR chooses the build directory (default: build-bench, Release).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
if [ ! -f "$build/build.ninja" ]; then
  # The benchmark drives the dispatcher only: the page need not be built.
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOV_BUILD_TESTS=OFF -DOV_ALLOW_NO_PAGE=ON >/dev/null
fi
ninja -C "$build" ov_bench ovgen >/dev/null
cd "$root"
exec "$build/ov_bench" "$@"
