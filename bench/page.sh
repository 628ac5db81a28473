#!/usr/bin/env bash
# Page benchmark in the real app (see bench/page.mjs) at the 20,000-part demo
# library and at the million-part library. Needs a test build with the page
# compiled in (-DOV_TEST_BUILD=ON, after `npm run build -w web`).
#
#   bench/page.sh [BUILD_DIR] [--runs N] [--parts N ...]
#
# Libraries are generated once into bench/cache/ (git-ignored).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"
runs=5
parts=(20000 1000000)
custom=()
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --parts) custom+=("$2"); shift 2 ;;
    *) build=$(cd "$1" && pwd); shift ;;
  esac
done
[ ${#custom[@]} -gt 0 ] && parts=("${custom[@]}")
mkdir -p "$root/bench/cache"
for n in "${parts[@]}"; do
  lib="$root/bench/cache/page-$n.sqlite3"
  if [ ! -s "$lib" ]; then
    echo "generating a library of $n parts ..."
    "$build/ovgen" --out "$lib.part" --parts "$n" --seed 1
    mv "$lib.part" "$lib"
  fi
  OV_APP="$build/orvanta-parts" xvfb-run -a -s "-screen 0 1600x1200x24" \
    node "$root/bench/page.mjs" --library "$lib" --runs "$runs"
done
