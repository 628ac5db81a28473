#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Times changes of "config.json" with no other process beside them, in a
# scratch data folder:
# - N runs of `ovctl call add_recent_project` (start-up, the lock, the read,
#   the write, the rename) and of `ovctl call get_app_config` (start-up and a
#   read, no lock): median, p95 and fastest run in milliseconds;
# - one change on its own: `ovctl batch` with 1 and with M add_recent_project
#   lines (one process, the changes one after another), (T_M - T_1) / (M - 1),
#   the fastest of 5 runs each, in microseconds.
#
#   bench/config_change.sh [N [M]]      (default 200 and 2000)
#
# BUILD_DIR chooses the build directory (default: build-bench, Release);
# OVCTL times another build's ovctl instead (the one before a change).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
runs="${1:-200}"
batch_lines="${2:-2000}"
ovctl="${OVCTL:-}"
if [ -z "$ovctl" ]; then
  build="${BUILD_DIR:-$root/build-bench}"
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DOV_BUILD_TESTS=OFF -DOV_ALLOW_NO_PAGE=ON >/dev/null
  fi
  ninja -C "$build" ovctl >/dev/null
  ovctl="$build/ovctl"
fi

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" OV_LOG=off
mkdir -p "$HOME" "$XDG_DATA_HOME/orvanta-parts"
printf '{"installed_libraries":[],"recent_projects":["/a","/b","/c"]}' >"$XDG_DATA_HOME/orvanta-parts/config.json"

# Prints "NAME: median X ms, p95 Y ms, fastest Z ms over N runs".
time_runs() {
  local name="$1"
  shift
  local times=() i t0 t1
  for ((i = 0; i < runs; i++)); do
    t0=$(date +%s%N)
    "$@" "$i" >/dev/null
    t1=$(date +%s%N)
    times+=($(((t1 - t0) / 1000)))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk -v name="$name" -v n="$runs" '
    { t[NR] = $1 }
    END {
      p50 = t[int((n + 1) / 2)]; p95 = t[int(n * 0.95 + 0.5)]; if (p95 == "") p95 = t[n]
      printf "%s: median %.2f ms, p95 %.2f ms, fastest %.2f ms over %d runs\n", name, p50 / 1000, p95 / 1000, t[1] / 1000, n
    }'
}

change() { "$ovctl" call add_recent_project "{\"dir\":\"/project/$1\"}"; }
read_only() { "$ovctl" call get_app_config '{}'; }
change 0 >/dev/null  # the first run makes no file of its own
time_runs "add_recent_project" change
time_runs "get_app_config" read_only

# The fastest of 5 runs of a batch of $1 changes, in microseconds.
batch_us() {
  local lines best=0 i t0 t1
  lines="$(for ((i = 0; i < $1; i++)); do printf 'add_recent_project {"dir":"/batch/%d"}\n' "$i"; done)"
  for i in 1 2 3 4 5; do
    t0=$(date +%s%N)
    "$ovctl" batch <<<"$lines" >/dev/null
    t1=$(date +%s%N)
    if ((best == 0 || (t1 - t0) / 1000 < best)); then best=$(((t1 - t0) / 1000)); fi
  done
  echo "$best"
}
one="$(batch_us 1)"
many="$(batch_us "$batch_lines")"
awk -v one="$one" -v many="$many" -v m="$batch_lines" \
  'BEGIN { printf "one change in a batch of %d: %.1f us\n", m, (many - one) / (m - 1) }'
