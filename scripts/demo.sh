#!/usr/bin/env bash
# Starts the local parts API with a generated demo library and the local web
# site stand-in (sign-in), and the app pointed at both, so the library can be
# downloaded and searched, and the user signed in, on a fresh machine.
#
#   scripts/demo.sh [BUILD_DIR] [--api-only]
#
# BUILD_DIR (default: build) must hold orvanta-parts, ovctl and ovgen. The demo
# library "ov-catalog" (20,000 generated parts, seed 1) is written to
# BUILD_DIR/demo/api/ once, and again after ovgen is rebuilt (a copy the app
# installed before is then offered as an update). The API's address is printed
# and written to BUILD_DIR/demo/api-base, so the harness can reach the same API:
#
#   OV_API_BASE=$(cat build/demo/api-base) build/ovctl call download_library '{"key":"ov-catalog"}'
#   build/ovctl call search_parts '{"query":"10k"}'
#   OV_API_BASE=$(cat build/demo/api-base) build/ovctl call get_part_detail '{"lcsc":N}'
#   OV_API_BASE=$(cat build/demo/api-base) build/ovctl call get_part_step '{"lcsc":N}'
#
# The API also serves each demo part's detail (/detail/N, and the Mouser and
# Digi-Key paths) and, for parts with a model, a generated STEP model (/step/N).
# The demo parts marked "CAD" (234 parts, all NPN and PNP bipolar transistors in
# SOT-23 or I2C EEPROMs in SOIC-8) carry a symbol of their kind,
# named after the part number, and a footprint (the catalog samples of
# tests/fixtures/catalog and the PNP sample of tools/parts-api/samples), so they
# can be previewed and imported; no other part carries either.
#
# The web site stand-in (tools/site/server.py) signs the demo user in at once
# when the browser opens its sign-in page; its address is written to
# BUILD_DIR/demo/site-base:
#
#   OV_SITE_BASE=$(cat build/demo/site-base) build/ovctl call auth_sign_in
#
# --api-only starts only the local parts API and the web site stand-in (until
# Ctrl-C). OV_DEMO_PORT and OV_DEMO_SITE_PORT pick fixed ports (default: any
# free ones). Without a display the app runs under
# xvfb-run when it is installed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

build=build
api_only=0
for arg in "$@"; do
  case "$arg" in
    --api-only) api_only=1 ;;
    -h|--help) sed -n '2,36p' "$0"; exit 0 ;;
    *) build=$arg ;;
  esac
done
build=$(cd "$build" && pwd)

for tool in ovgen orvanta-parts; do
  if [ ! -x "$build/$tool" ]; then
    echo "demo: $build/$tool is missing; build first (bash scripts/build.sh $build)" >&2
    exit 1
  fi
done
python=python3
[ -x /usr/bin/python3 ] && python=/usr/bin/python3

demo="$build/demo"
lib="$demo/api/ov-catalog.sqlite3"
mkdir -p "$demo/api"
# A library written by an older generator may mark other parts than today's.
if [ ! -s "$lib" ] || [ "$build/ovgen" -nt "$lib" ]; then
  echo "demo: generating the demo library (20,000 parts) ..."
  "$build/ovgen" --out "$lib" --parts 20000 --seed 1
fi

port_file="$demo/api.port"
rm -f "$port_file"
"$python" "$root/tools/parts-api/server.py" --root "$demo/api" --port "${OV_DEMO_PORT:-0}" \
  --describe "ov-catalog=Demo catalog: 20,000 generated parts (seed 1)" >"$port_file" &
api_pid=$!
site_port_file="$demo/site.port"
rm -f "$site_port_file"
"$python" "$root/tools/site/server.py" --port "${OV_DEMO_SITE_PORT:-0}" >"$site_port_file" &
site_pid=$!
stop_api() {
  kill "$api_pid" "$site_pid" 2>/dev/null || true
  wait "$api_pid" "$site_pid" 2>/dev/null || true
  rm -f "$demo/api-base" "$demo/site-base"
}
trap stop_api EXIT
trap 'exit 130' INT TERM

for _ in $(seq 1 100); do
  [ -s "$port_file" ] && break
  if ! kill -0 "$api_pid" 2>/dev/null; then echo "demo: the local parts API did not start" >&2; exit 1; fi
  sleep 0.1
done
port=$(head -n1 "$port_file")
[ -n "$port" ] || { echo "demo: the local parts API did not report its port" >&2; exit 1; }
base="http://127.0.0.1:$port"
echo "$base" >"$demo/api-base"
for _ in $(seq 1 100); do
  [ -s "$site_port_file" ] && break
  if ! kill -0 "$site_pid" 2>/dev/null; then echo "demo: the web site stand-in did not start" >&2; exit 1; fi
  sleep 0.1
done
site_port=$(head -n1 "$site_port_file")
[ -n "$site_port" ] || { echo "demo: the web site stand-in did not report its port" >&2; exit 1; }
site_base="http://127.0.0.1:$site_port"
echo "$site_base" >"$demo/site-base"
echo "demo: web site stand-in at $site_base (sign-in signs in the demo user)"
echo "demo: local parts API at $base (serving $lib)"
echo "demo: from another terminal:"
echo "  OV_API_BASE=$base $build/ovctl call download_library '{\"key\":\"ov-catalog\"}'"
echo "  $build/ovctl call search_parts '{\"query\":\"10k\"}'"
echo "  OV_API_BASE=$base $build/ovctl call get_part_detail '{\"lcsc\":N}'"
echo "  OV_SITE_BASE=$site_base $build/ovctl call auth_sign_in"

if [ "$api_only" = 1 ]; then
  echo "demo: API and web site only; Ctrl-C stops them"
  wait "$api_pid"
  exit 0
fi

export OV_API_BASE="$base"
export OV_SITE_BASE="$site_base"
status=0
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && command -v xvfb-run >/dev/null 2>&1; then
  echo "demo: no display; running the app under xvfb-run"
  xvfb-run -a "$build/orvanta-parts" || status=$?
else
  "$build/orvanta-parts" || status=$?
fi
exit "$status"
