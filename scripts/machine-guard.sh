#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Records what a run must leave as it was of some files, and compares later.
#   scripts/machine-guard.sh record STATE FILE...   writes what each FILE is now to STATE
#   scripts/machine-guard.sh check STATE            compares; names every FILE that changed
# Recorded of each file (through links): its device and inode (a file put in
# its place), type and mode, owner, group and change time (ctime, to the
# nanosecond: any chmod, chown or new link, even one that sets what was
# there, and any write to a regular file or a FIFO); or that it is missing.
# Reading a file, or reading and writing a device node, changes none of these.
# "check" ends with the line "1 passed, 0 failed" when nothing changed,
# "0 passed, 1 failed" (and exit 1) when something did.
set -uo pipefail

usage() {
  echo "usage: $0 record STATE FILE... | check STATE" >&2
  exit 2
}

# One line of what FILE is: "dev:inode mode uid gid ctime" or "missing".
state_of() {
  stat -L -c '%d:%i %f %u %g %.9Z' -- "$1" 2>/dev/null || echo missing
}

# The same in words, for the report.
words_of() {
  stat -L -c 'mode %a, owner %U (%u), group %G (%g), changed %z, inode %i' -- "$1" 2>/dev/null || echo missing
}

case "${1:-}" in
  record)
    [ $# -ge 3 ] || usage
    state=$2
    shift 2
    : >"$state" || exit 2
    for f in "$@"; do
      case "$f" in *$'\t'* | *$'\n'*) echo "$0: a file name with a tab or a new line: $f" >&2; exit 2 ;; esac
      printf '%s\t%s\t%s\n' "$f" "$(state_of "$f")" "$(words_of "$f")" >>"$state"
    done
    ;;
  check)
    [ $# -eq 2 ] || usage
    state=$2
    [ -r "$state" ] || { echo "$0: no recorded state at $state" >&2; echo "0 passed, 1 failed"; exit 1; }
    changed=0
    while IFS=$'\t' read -r f was was_words; do
      now=$(state_of "$f")
      if [ "$now" != "$was" ]; then
        echo "changed: $f"
        echo "  before: $was_words"
        echo "  after:  $(words_of "$f")"
        changed=$((changed + 1))
      fi
    done <"$state"
    if [ $changed -gt 0 ]; then
      echo "$changed of the guarded files changed"
      echo "0 passed, 1 failed"
      exit 1
    fi
    echo "none of the $(wc -l <"$state") guarded files changed"
    echo "1 passed, 0 failed"
    ;;
  *) usage ;;
esac
