#!/usr/bin/env bash
# Runs the catalog benchmark on an optimised build: every catalog command with
# today's statements and with the faster forms in the same run (p50/p95 and
# their ratios, and whether both answered the same bytes), the peer's trigram
# table as a reference column, and the memory the faster forms hold. The
# million-part library and the peer's table are generated on the first run
# and kept in bench/cache/ (git-ignored). It starts with the first search
# after opening, with and without the library's kept load, and ends with the
# searches over two libraries (the second one generated from the next seed).
# Later pages of texts searched by their LIKE words ("NPN SOT-23", "SOT-23" at
# offsets 50 and 200 against offset 0) are timed with one library open and
# with two, there also with a count that nothing kept yet.
# Exits 1 when any answer differs.
#
#   bench/run.sh [ov_bench options: --runs N --only TEXT --parts N --seed S --library FILE
#                 --second FILE --second-parts N --peer off]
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
