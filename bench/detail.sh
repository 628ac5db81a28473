#!/usr/bin/env bash
# Part detail benchmark in the real app (see bench/detail.mjs) at the
# 20,000-part demo library, with the local parts API serving its part data.
# Needs a test build with the page compiled in (-DOV_TEST_BUILD=ON, after
# `npm run build -w web`).
#
#   bench/detail.sh [BUILD_DIR] [--runs N]
#
# The library is generated once into bench/cache/ (git-ignored; the same file
# as bench/page.sh's).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build"
runs=3
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    *) build=$(cd "$1" && pwd); shift ;;
  esac
done
mkdir -p "$root/bench/cache"
lib="$root/bench/cache/page-20000.sqlite3"
if [ ! -s "$lib" ]; then
  echo "generating a library of 20000 parts ..."
  "$build/ovgen" --out "$lib.part" --parts 20000 --seed 1
  mv "$lib.part" "$lib"
fi
OV_APP="$build/orvanta-parts" xvfb-run -a -s "-screen 0 1600x1200x24" \
  node "$root/bench/detail.mjs" --library "$lib" --runs "$runs"
