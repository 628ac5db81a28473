#!/usr/bin/env bash
# Runs the part data benchmark on an optimised build: the local parts API
# (tools/parts-api/server.py) serves the demo library (20,000 generated parts,
# seed 1, as scripts/demo.sh), written once to bench/cache/partdata-api/.
#
#   bench/partdata.sh [--runs N]
#
# BUILD_DIR chooses the build directory (default: build-bench, Release).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$root/build-bench}"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOV_BUILD_TESTS=OFF -DOV_ALLOW_NO_PAGE=ON >/dev/null
fi
ninja -C "$build" ov_partdata_bench ovgen >/dev/null

api="$root/bench/cache/partdata-api"
lib="$api/ov-catalog.sqlite3"
mkdir -p "$api"
if [ ! -s "$lib" ]; then
  echo "generating the demo library (20,000 parts) into $lib (once; kept for later runs)" >&2
  "$build/ovgen" --out "$lib" --parts 20000 --seed 1 >/dev/null
fi

# The API stops when its standard input closes, that is when this script ends.
port_file="$(mktemp)"
exec 3> >(exec python3 "$root/tools/parts-api/server.py" --root "$api" --exit-with-stdin >"$port_file")
for _ in $(seq 1 100); do
  [ -s "$port_file" ] && break
  sleep 0.1
done
port="$(head -n1 "$port_file")"
rm -f "$port_file"
[ -n "$port" ] || { echo "the local parts API did not start" >&2; exit 1; }
OV_API_BASE="http://127.0.0.1:$port" "$build/ov_partdata_bench" --library "$lib" "$@"
