#!/usr/bin/env bash
# Builds the background-load race check with ThreadSanitizer and runs it; any
# report of the sanitizer fails the run.
#
#   tests/tsan/run.sh [WORK_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
if [ $# -ge 1 ]; then
  work=$1
else
  work=$(mktemp -d)
  trap 'rm -rf -- "$work"' EXIT  # a folder of its own: removed at the end
fi
c++ -std=c++20 -g -O1 -fsanitize=thread -Wall -Wextra -I"$root/src" -I"$root/tools/gencatalog" \
  "$root/tests/tsan/loader_race.cpp" "$root/src/db/accel.cpp" "$root/src/db/kept_load.cpp" \
  "$root/src/lib/fsutil.cpp" "$root/src/lib/result.cpp" "$root/src/lib/threads.cpp" "$root/tools/gencatalog/gencatalog.cpp" \
  -o "$work/loader_race" $(pkg-config --libs sqlite3) -pthread
TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1" "$work/loader_race" "$work"
