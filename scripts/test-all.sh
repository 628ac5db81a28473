#!/usr/bin/env bash
# Installs what the tests need, builds, and runs every test suite. Ends with
# one line "N passed, N failed" that counts every test of every suite.
#   scripts/test-all.sh            everything (what CI runs)
#   OV_SKIP_INSTALL=1 scripts/test-all.sh   skip the package installation
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
logs="$root/build-test/suite-logs"
jobs=$(nproc 2>/dev/null || echo 2)

if [ "${OV_SKIP_INSTALL:-}" != 1 ]; then
  bash scripts/install-deps.sh all || { echo "package installation failed"; echo "0 passed, 1 failed"; exit 1; }
fi

total_pass=0
total_fail=0
broken=()

# No test may change the machine's own files: what these are now (mode,
# owner, group, change time) is recorded before the builds and suites and
# compared after them; the comparison counts as one test.
guarded=(/dev/zero /dev/null /dev/full /dev/random /dev/urandom /etc/passwd /etc/group /etc/hosts)
mkdir -p "$logs"
guard_state="$logs/machine-guard.state"
bash scripts/machine-guard.sh record "$guard_state" "${guarded[@]}"

# Adds the counts of the last "N passed, N failed" line of a log.
add_counts() {
  local name=$1 log=$2 rc=$3 line p f
  line=$(grep -E '(^|[^0-9])[0-9]+ passed, [0-9]+ failed' "$log" | tail -n1)
  if [ -z "$line" ]; then
    echo "== $name: no result line (exit $rc)"
    broken+=("$name")
    total_fail=$((total_fail + 1))
    return
  fi
  p=$(grep -oE '[0-9]+ passed' <<<"$line" | grep -oE '[0-9]+')
  f=$(grep -oE '[0-9]+ failed' <<<"$line" | grep -oE '[0-9]+')
  if [ "$rc" -ne 0 ] && [ "$f" -eq 0 ]; then
    echo "== $name: exit $rc with no failed test counted"
    broken+=("$name")
    f=1
  fi
  echo "== $name: $p passed, $f failed"
  total_pass=$((total_pass + p))
  total_fail=$((total_fail + f))
}

# ctest's summary as "N passed, N failed".
ctest_counts() {
  local log=$1 n failed
  n=$(grep -oE 'tests failed out of [0-9]+' "$log" | tail -n1 | grep -oE '[0-9]+$')
  failed=$(grep -oE '[0-9]+ tests failed out of' "$log" | tail -n1 | grep -oE '^[0-9]+')
  if [ -n "$n" ]; then echo "$((n - failed)) passed, $failed failed" >>"$log"; fi
}

# Runs one suite: NAME COMMAND...
suite() {
  local name=$1; shift
  local log="$logs/$name.log" rc
  local t0=$SECONDS
  echo "== $name: $*"
  "$@" >"$log" 2>&1
  rc=$?
  tail -n 25 "$log"
  add_counts "$name" "$log" "$rc"
  echo "== $name took $((SECONDS - t0)) s"
}

build_step() {
  local name=$1; shift
  local log="$logs/build-$name.log" t0=$SECONDS
  echo "== build $name"
  if ! "$@" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "== build $name failed"
    broken+=("build-$name")
    total_fail=$((total_fail + 1))
    return 1
  fi
  echo "== build $name took $((SECONDS - t0)) s"
}

mkdir -p "$logs"

# Page and native test build (the test build lets WebDriver drive the window).
page_ok=1
build_step page bash -c 'npm ci --no-audit --no-fund && if npm pkg get scripts.build -w web | grep -q vite; then npm run build -w web; fi' || page_ok=0
# Without the page (its build failed, and is counted) the native suites still run.
no_page=""
if [ $page_ok = 0 ]; then no_page=-DOV_ALLOW_NO_PAGE=ON; fi
# Both builds compile the test sources in batches and keep line tables only as
# debug info (-g1: file:line in backtraces and sanitizer reports, no variable
# locations), which a clean build spends much of its time on; the second build
# takes the page's compressed files from the first.
ci_flags="-DOV_UNITY_TESTS=ON -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1 -DOV_EMBED_CACHE_DIR='$root/build-test/embed-cache'"
native_ok=1
build_step native bash -c "cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOV_TEST_BUILD=ON $ci_flags $no_page &&
  ninja -C build-test" || native_ok=0
asan_ok=1
# A test build too: the tests that shorten time limits or point the tool locator
# elsewhere need the test-only settings.
build_step asan bash -c "cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DOV_SANITIZE=ON -DOV_TEST_BUILD=ON \
  $ci_flags $no_page && ninja -C build-asan" || asan_ok=0

run_ctest() {
  local dir=$1 log=$2
  (cd "$dir" && ctest -j"$jobs" --output-on-failure --timeout 600) >"$log" 2>&1
  local rc=$?
  ctest_counts "$log"
  return $rc
}

if [ $native_ok = 1 ]; then
  echo "== native: ctest"
  t0=$SECONDS
  run_ctest build-test "$logs/native.log"; rc=$?
  echo "== native took $((SECONDS - t0)) s"
  grep -E 'Failed|\*\*\*|tests passed' "$logs/native.log" | tail -n 30
  add_counts native "$logs/native.log" $rc
fi
if [ $asan_ok = 1 ]; then
  echo "== native-asan: ctest under AddressSanitizer and UndefinedBehaviorSanitizer"
  # ctest starts the longest tests first when it knows their times: a fresh
  # sanitizer build takes them from the plain run, so no long test starts last.
  if [ -f build-test/Testing/Temporary/CTestCostData.txt ] && [ ! -f build-asan/Testing/Temporary/CTestCostData.txt ]; then
    mkdir -p build-asan/Testing/Temporary
    cp build-test/Testing/Temporary/CTestCostData.txt build-asan/Testing/Temporary/
  fi
  t0=$SECONDS
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
    run_ctest build-asan "$logs/native-asan.log"; rc=$?
  echo "== native-asan took $((SECONDS - t0)) s"
  grep -E 'Failed|\*\*\*|tests passed' "$logs/native-asan.log" | tail -n 30
  add_counts native-asan "$logs/native-asan.log" $rc
fi

# Page units (Vitest in every workspace package) and the type check of the
# .svelte and .ts files (svelte-check).
if [ $page_ok = 1 ] && [ -f package.json ]; then
  suite vitest node scripts/vitest-all.mjs
  suite svelte-check node scripts/svelte-check-all.mjs
  # The built page in headless Chromium with a fake command channel (no display needed).
  suite page node tests/page/run.mjs
  # The part preview element alone, from the built preview script.
  suite page-preview node tests/page/preview.mjs
  # The notices the release owes: an entry for every production dependency of the page, the licence
  # texts, and the licence comments the built page keeps.
  suite notices node scripts/check-notices.mjs
fi

# KiCad itself reads what the conversion writes.
if [ -x tests/kicad/check.sh ] || [ -f tests/kicad/check.sh ]; then
  suite kicad bash tests/kicad/check.sh
fi

# The real app window, driven through WebKitWebDriver under Xvfb.
if [ $native_ok = 1 ] && [ $page_ok = 1 ] && [ -f tests/app/run.sh ]; then
  suite app-window env OV_APP_BUILD="$root/build-test" bash tests/app/run.sh
fi

suite machine-guard bash scripts/machine-guard.sh check "$guard_state"

if [ ${#broken[@]} -gt 0 ]; then echo "broken: ${broken[*]}"; fi
echo "$total_pass passed, $total_fail failed"
[ "$total_fail" -eq 0 ]
