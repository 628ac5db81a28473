#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# scripts/machine-guard.sh, on files of this test's own folder only: after
# each deliberate change it fails and names the file changed (and no other);
# when nothing changed, or a file was only read, it passes.
#   tests/guard/machine_guard_test.sh
set -uo pipefail
guard="$(cd "$(dirname "$0")/../.." && pwd)/scripts/machine-guard.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/machine-guard-test.XXXXXX")
trap 'rm -rf -- "$work"' EXIT
pass=0 fail=0

# A row: NAME, the file it changes ("" when none), then the change as a
# command run in the row's folder, which holds the files a, b and fifo.
row() {
  local name=$1 changed=$2
  shift 2
  local dir="$work/$((pass + fail))"
  mkdir "$dir" && printf 'a\n' >"$dir/a" && printf 'b\n' >"$dir/b" && mkfifo "$dir/fifo" && chmod 0640 "$dir/a" || exit 1
  "$guard" record "$dir/state" "$dir/a" "$dir/b" "$dir/fifo" "$dir/later" || { echo "FAIL $name: record"; fail=$((fail + 1)); return; }
  (cd "$dir" && eval "$*") || { echo "FAIL $name: the change itself failed"; fail=$((fail + 1)); return; }
  local out rc
  out=$("$guard" check "$dir/state")
  rc=$?
  local named
  named=$(grep '^changed: ' <<<"$out" | sed 's/^changed: //' | tr '\n' ' ')
  local want=""
  [ -n "$changed" ] && want="$dir/$changed "
  local last
  last=$(tail -n1 <<<"$out")
  if { [ -z "$changed" ] && [ $rc -eq 0 ] && [ -z "$named" ] && [ "$last" = "1 passed, 0 failed" ]; } ||
     { [ -n "$changed" ] && [ $rc -eq 1 ] && [ "$named" = "$want" ] && [ "$last" = "0 passed, 1 failed" ]; }; then
    echo "ok   $name"
    pass=$((pass + 1))
  else
    echo "FAIL $name: exit $rc, named [${named}], wanted [${want}]"
    sed 's/^/  | /' <<<"$out"
    fail=$((fail + 1))
  fi
}

row "nothing changed" "" true
row "files read and a FIFO opened" "" 'cat a b >/dev/null; exec 3<>fifo; exec 3>&-'
row "a write to a FIFO" fifo 'exec 3<>fifo; echo x >&3; exec 3>&-'
row "a chmod" a 'chmod 0600 a'
row "a chmod that sets the mode it had" a 'chmod 0640 a'
row "a new hard link (the change time only)" b 'ln b b-again'
row "a touch" b 'touch b'
row "a write" a 'echo more >>a'
row "a file put in its place" b 'cp -p b b.new && mv b.new b'
row "a FIFO's mode" fifo 'chmod 0600 fifo'
row "a file removed" a 'rm a'
row "a file that was missing made" later ': >later'
if [ "$(id -u)" -eq 0 ]; then
  row "a chown" a 'chown 65534 a'
  row "a chgrp" b 'chgrp 65534 b'
else
  echo "skip a chown, a chgrp: they need root"
fi
# The state file itself is checked: none, and the guard fails.
if out=$("$guard" check "$work/none" 2>&1); then
  echo "FAIL no recorded state: passed"; fail=$((fail + 1))
else
  echo "ok   no recorded state"; pass=$((pass + 1))
fi
echo "$pass passed, $fail failed"
[ $fail -eq 0 ]
