#!/usr/bin/env bash
# KiCad 9 as the judge of the KiCad text the page writes.
#
# Converts every catalog sample (tests/fixtures/catalog) and the fault fixtures
# in tests/kicad/fixtures with the command-line entry, then has kicad-cli plot
# each symbol library and each footprint library. KiCad 9 refuses footprints
# newer than its own format (20241229) before reading them, so a copy with only
# that version token lowered is plotted. Known-bad files in tests/kicad/known-bad must be refused
# by the same judge, or the check itself is broken.
#
# Prints one line per case and a last line "N passed, N failed"; exits 1 on any
# failure.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
fixtures=$root/tests/fixtures/catalog
own=$root/tests/kicad/fixtures
known_bad=$root/tests/kicad/known-bad
tsx=$root/node_modules/.bin/tsx
cli=$root/web/src/kicad/cli.ts
KICAD9_FP_VERSION=20241229
OUR_FP_VERSION=20260206

work=$(mktemp -d "${TMPDIR:-/tmp}/kicad-check.XXXXXX")
trap 'rm -rf "$work"' EXIT
# kicad-cli writes its settings under the home directory: keep them in ours.
mkdir -p "$work/home"
export HOME=$work/home
export XDG_CONFIG_HOME=$work/home/.config XDG_CACHE_HOME=$work/home/.cache XDG_DATA_HOME=$work/home/.local/share
unset KICAD_CONFIG_HOME

passed=0
failed=0
log=$work/last.log

pass() { echo "ok    $1"; passed=$((passed + 1)); }
fail() {
  echo "FAIL  $1"
  if [ -s "$log" ]; then sed -n '1,15s/^/      /p' "$log"; fi
  failed=$((failed + 1))
}
finish() {
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit $?
}

kicad() { timeout 120 kicad-cli "$@" >"$log" 2>&1; }

# Plots a symbol library; true when KiCad read it and drew at least one unit.
sym_loads() { # file outdir
  mkdir -p "$2"
  kicad sym export svg -o "$2" "$1" && compgen -G "$2/*.svg" >/dev/null
}

# Plots a footprint library folder; true when KiCad read it and drew every footprint.
fp_loads() { # dir.pretty outdir
  mkdir -p "$2"
  kicad fp export svg -o "$2" "$1" || return 1
  local n_mod n_svg
  n_mod=$(find "$1" -maxdepth 1 -name '*.kicad_mod' | wc -l)
  n_svg=$(find "$2" -maxdepth 1 -name '*.svg' | wc -l)
  [ "$n_mod" -gt 0 ] && [ "$n_svg" -eq "$n_mod" ]
}

# Copies a footprint library folder, lowering only the version token of each file.
lower_fp_version() { # src.pretty dst.pretty
  mkdir -p "$2"
  local f out
  for f in "$1"/*.kicad_mod; do
    out=$2/$(basename "$f")
    sed "0,/^\t(version $OUR_FP_VERSION)\$/s//\t(version $KICAD9_FP_VERSION)/" "$f" >"$out"
    # Exactly one line may differ, and it must be the version line.
    if [ "$(diff "$f" "$out" | grep -c '^[<>]')" -ne 2 ]; then
      echo "version token not found exactly once in $f" >"$log"
      return 1
    fi
  done
}

# --- preconditions ---------------------------------------------------------
: >"$log"
if ! command -v kicad-cli >/dev/null 2>&1; then
  echo "kicad-cli not found (scripts/install-deps.sh installs KiCad 9)" >"$log"
  fail "kicad-cli present"
  finish
fi
if ! kicad-cli version 2>/dev/null | grep -q '^9\.'; then
  kicad-cli version >"$log" 2>&1
  fail "kicad-cli is KiCad 9"
  finish
fi
if [ ! -x "$tsx" ]; then
  echo "$tsx missing: run npm ci at the repository root" >"$log"
  fail "node tools installed"
  finish
fi
shopt -s nullglob
samples=("$fixtures"/*.symbol.ndjson "$fixtures"/*.footprint.ovfp.json)
if [ "${#samples[@]}" -eq 0 ]; then
  echo "no samples in $fixtures" >"$log"
  fail "catalog samples present"
  finish
fi

# --- the judge refuses what KiCad cannot read ------------------------------
for bad in "$known_bad"/*.kicad_sym; do
  name=known-bad/$(basename "$bad")
  if sym_loads "$bad" "$work/bad/$(basename "$bad" .kicad_sym)"; then
    echo "kicad-cli read a library that must be refused" >"$log"
    fail "$name refused"
  else
    pass "$name refused"
  fi
done

# --- symbols ---------------------------------------------------------------
for src in "$fixtures"/*.symbol.ndjson "$own"/*.symbol.ndjson; do
  stem=$(basename "$src" .symbol.ndjson)
  origin=$([ "$(dirname "$src")" = "$own" ] && echo own || echo sample)
  out=$work/sym/$origin-$stem
  mkdir -p "$out"
  if ! "$tsx" "$cli" sym "$src" --name "$stem" -o "$out/$stem.kicad_sym" 2>"$log"; then
    fail "$origin symbol $stem converts"
    continue
  fi
  if sym_loads "$out/$stem.kicad_sym" "$out/svg"; then
    pass "$origin symbol $stem loads in KiCad"
  else
    fail "$origin symbol $stem loads in KiCad"
  fi
done

# --- footprints ------------------------------------------------------------
for src in "$fixtures"/*.footprint.ovfp.json "$own"/*.footprint.ovfp.json; do
  stem=$(basename "$src" .footprint.ovfp.json)
  origin=$([ "$(dirname "$src")" = "$own" ] && echo own || echo sample)
  out=$work/fp/$origin-$stem
  mkdir -p "$out/ours.pretty"
  if ! "$tsx" "$cli" fp "$src" -o "$out/ours.pretty/$stem.kicad_mod" 2>"$log"; then
    fail "$origin footprint $stem converts"
    continue
  fi
  if lower_fp_version "$out/ours.pretty" "$out/k9.pretty" && fp_loads "$out/k9.pretty" "$out/svg"; then
    pass "$origin footprint $stem loads in KiCad"
  else
    fail "$origin footprint $stem loads in KiCad"
  fi
done

# --- import payloads: symbol with its footprint link and sourcing fields ----
fields='{"datasheet":"https://example.test/ds.pdf","description":"Sample part\nsecond line","manufacturer":"Example \"Semi\"","mpn":"MPN-1","distributorLink1":"https://www.mouser.com/ProductDetail/MPN-1","distributorLink2":"https://www.digikey.com/en/products/MPN-1","lcscPartNumber":"C100"}'
for sym in "$fixtures"/*.symbol.ndjson; do
  stem=$(basename "$sym" .symbol.ndjson)
  fp=$(find "$fixtures" "$own" -maxdepth 1 -name "$stem.footprint.ovfp.json" | head -n1)
  [ -n "$fp" ] || fp=$own/shapes.footprint.ovfp.json
  out=$work/payload/$stem
  mkdir -p "$out"
  if ! "$tsx" "$cli" payload "$sym" "$fp" --name "$stem" --fields "$fields" --out-dir "$out/lib" >"$out/names.json" 2>"$log"; then
    fail "payload $stem builds"
    continue
  fi
  if sym_loads "$out/lib/symbol.kicad_sym" "$out/sym-svg" &&
    lower_fp_version "$out/lib/orvanta-parts.pretty" "$out/k9.pretty" &&
    fp_loads "$out/k9.pretty" "$out/fp-svg"; then
    pass "payload $stem ($(tr -d '\n' <"$out/names.json")) loads in KiCad"
  else
    fail "payload $stem loads in KiCad"
  fi
done

finish
