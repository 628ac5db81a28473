#!/usr/bin/env bash
# KiCad 9 as the judge of the KiCad text the page writes.
#
# Converts every catalog sample (tests/fixtures/catalog), the samples the local
# parts API serves besides them (tools/parts-api/samples) and the fault
# fixtures in tests/kicad/fixtures with the command-line entry, footprints for
# KiCad 9 (--kicad-version 9.0), then has kicad-cli plot each symbol library
# and each footprint library exactly as written. The same footprint converted
# without the option must be KiCad 10's format, differing only in its two
# version lines. kicad-cli's footprint upgrade of everything written must put
# nothing on its "Rescue" layer (where it moves items on layers they cannot sit
# on).
# Known-bad files in tests/kicad/known-bad must be refused by the same judge,
# or the check itself is broken.
#
# The preview's KiCad writers are judged the same way: a sample of KiCad's own
# stock footprints and symbol libraries (from the installed KiCad, nothing of
# them in this repository) is read and written back through the IO registry,
# and KiCad must draw the rewritten files exactly as it draws the originals.
# Their output dialect is newer than KiCad 9's, so the copy KiCad 9 plots has
# the version lowered and the newer flags dropped where they hold their
# defaults (which KiCad 9 assumes anyway); nothing else may differ.
#
# Prints one line per case and a last line "N passed, N failed"; exits 1 on any
# failure.
set -uo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
fixtures=$root/tests/fixtures/catalog
own=$root/tests/kicad/fixtures
standin=$root/tools/parts-api/samples
known_bad=$root/tests/kicad/known-bad
tsx=$root/node_modules/.bin/tsx
cli=$root/web/src/kicad/cli.ts
KICAD9_FP_VERSION=20241229
OUR_FP_VERSION=20260206
KICAD9_SYM_VERSION=20241209
OUR_SYM_VERSION=20251024
rewrite=$root/orvanta-canvas/tools/kicad-rewrite.ts
stock=/usr/share/kicad

work=$(mktemp -d "${TMPDIR:-/tmp}/kicad-check.XXXXXX")
trap 'rm -rf "$work"' EXIT
# kicad-cli writes its settings under the home directory, and its instance
# file (chmod-ing the folder it is in) under the temporary one, as tsx does its
# pipes and cache: keep all of them in ours.
mkdir -p "$work/home" "$work/tmp"
export HOME=$work/home TMPDIR=$work/tmp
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

# True when a footprint written for KiCad 9 and the same conversion without
# --kicad-version differ in exactly the version and generator version lines.
k9_and_default() { # k9-file default-file
  local want got
  want=$(printf '< \t(version %s)\n> \t(version %s)\n< \t(generator_version "9.0")\n> \t(generator_version "10.0")' \
    "$KICAD9_FP_VERSION" "$OUR_FP_VERSION")
  got=$(diff "$1" "$2" | grep '^[<>]')
  if [ "$got" != "$want" ]; then
    { echo "$(basename "$1"): KiCad 9's and the default text differ in more or less than the version lines"
      diff "$1" "$2" | head -n 12; } >"$log"
    return 1
  fi
}

# Copies a file for KiCad 9: the version token lowered, and the lines of flags
# KiCad 9 does not know dropped where they hold the default it assumes. Fails
# when anything else would differ.
k9_copy() { # src dst our_version kicad9_version dropped-line-pattern
  sed "0,/^\t(version $3)\$/s//\t(version $4)/" "$1" | grep -vP "^(?:$5)\$" >"$2"
  local changes changed
  changes=$(diff "$1" "$2" | grep '^[<>]')
  changed=$(grep -cvP "^< (?:\t\(version $3\)|$5)\$|^> \t\(version $4\)\$" <<<"$changes")
  if [ "$changed" -ne 0 ] || ! grep -qP "^> \t\(version $4\)\$" <<<"$changes"; then
    echo "$(basename "$1"): the KiCad 9 copy differs in more than the version and default flags" >"$log"
    diff "$1" "$2" | head -n 10 >>"$log"
    return 1
  fi
}

# True when two SVG folders hold the same files with the same drawings. The
# title, which carries the time of the plot, is taken out of both first.
same_svgs() { # dir_a dir_b
  local n
  n=$(find "$1" -maxdepth 1 -name '*.svg' | wc -l)
  [ "$n" -gt 0 ] || { echo "no drawings in $1" >"$log"; return 1; }
  find "$1" "$2" -maxdepth 1 -name '*.svg' -exec sed -i '/<title>/d' {} +
  diff -r "$1" "$2" >"$log" 2>&1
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
for src in "$fixtures"/*.symbol.ndjson "$own"/*.symbol.ndjson "$standin"/*.symbol.ndjson; do
  stem=$(basename "$src" .symbol.ndjson)
  case $(dirname "$src") in
    "$own") origin=own ;;
    "$standin") origin=stand-in ;;
    *) origin=sample ;;
  esac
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
for src in "$fixtures"/*.footprint.ovfp.json "$own"/*.footprint.ovfp.json "$standin"/*.footprint.ovfp.json; do
  stem=$(basename "$src" .footprint.ovfp.json)
  case $(dirname "$src") in
    "$own") origin=own ;;
    "$standin") origin=stand-in ;;
    *) origin=sample ;;
  esac
  out=$work/fp/$origin-$stem
  mkdir -p "$out/ours.pretty"
  if ! "$tsx" "$cli" fp "$src" --kicad-version 9.0 -o "$out/ours.pretty/$stem.kicad_mod" 2>"$log" ||
    ! "$tsx" "$cli" fp "$src" -o "$out/$stem.default.kicad_mod" 2>"$log"; then
    fail "$origin footprint $stem converts"
    continue
  fi
  if k9_and_default "$out/ours.pretty/$stem.kicad_mod" "$out/$stem.default.kicad_mod"; then
    pass "$origin footprint $stem: KiCad 9's text is the default one with $KICAD9_FP_VERSION for $OUR_FP_VERSION"
  else
    fail "$origin footprint $stem: KiCad 9's text is the default one with $KICAD9_FP_VERSION for $OUR_FP_VERSION"
  fi
  if fp_loads "$out/ours.pretty" "$out/svg"; then
    pass "$origin footprint $stem loads in KiCad as written"
  else
    fail "$origin footprint $stem loads in KiCad as written"
  fi
done

# --- catalog values KiCad cannot hold --------------------------------------
# Each row is converted through the command line and judged with kicad-cli on
# the file as written, within 20 s: KiCad never finishes a footprint turned by
# 1e20 degrees. A refused row must fail with a message naming its item and
# leave no file; footprints that convert are plotted in one call per folder.
limits=$work/limits
mkdir -p "$limits/fp.pretty"
within20() { timeout 20 kicad-cli "$@" >"$log" 2>&1; }

# sym ROW ROTATION X WRITTEN-ANGLE-or-"refused" MESSAGE-PART
while IFS='|' read -r row rotation x want message; do
  src=$limits/$row.symbol.ndjson
  out=$limits/$row.kicad_sym
  printf '["PART","LIM.1"]\n["RECT","r1",-10,-10,10,10]\n["PIN","p1",0,0,%s,0,10,%s]\n["ATTR","a1","p1","NAME","IN"]\n["ATTR","a2","p1","NUMBER","1"]\n' \
    "$x" "$rotation" >"$src"
  if [ "$want" = refused ]; then
    if "$tsx" "$cli" sym "$src" -o "$out" 2>"$log" || [ -e "$out" ] || ! grep -qF -- "$message" "$log"; then
      fail "symbol row $row is refused, naming $message, and nothing is written"
    else
      pass "symbol row $row is refused, naming $message, and nothing is written"
    fi
    continue
  fi
  if "$tsx" "$cli" sym "$src" -o "$out" 2>"$log" && grep -qF "(pin unspecified line (at $message $want) " "$out" &&
    mkdir -p "$limits/$row.svg" && within20 sym export svg -o "$limits/$row.svg" "$out" &&
    compgen -G "$limits/$row.svg/*.svg" >/dev/null; then
    pass "symbol row $row is written at $want degrees and loads in KiCad within 20 s"
  else
    fail "symbol row $row is written at $want degrees and loads in KiCad within 20 s"
  fi
done <<'ROWS'
pin-0|0|-30|0|-7.62 0
pin-90|90|-30|90|-7.62 0
pin-minus-90|-90|-30|270|-7.62 0
pin-450|450|-30|90|-7.62 0
pin-at-25000mm|0|98425|0|24999.95 0
pin-45|45|-30|refused|line 3: pin "1" ("IN") points at 45 degrees
pin-280|280|-30|refused|line 3: pin "1" ("IN") points at 280 degrees
pin-1e20|1e20|-30|refused|line 3: pin "1" ("IN") points at 280 degrees (rotation 100000000000000000000)
pin-nan|"NaN"|-30|refused|line 3: pin "1" ("IN"): its rotation "NaN" is not a finite number
pin-at-1e10mm|0|39370078740.15748|refused|line 3: pin "1" ("IN") x must lie within ±25000 mm (what KiCad holds)
ROWS

# fp ROW PAD-AND-TEXT-ROTATION LINE-END-X LAYER WRITTEN-ANGLE-or-"refused" MESSAGE-PART
while IFS='|' read -r row rotation x layer want message; do
  src=$limits/$row.footprint.ovfp.json
  out=$limits/fp.pretty/$row.kicad_mod
  printf '{"name":"%s","pads":[{"number":"1","type":"smd","shape":"rect","at":{"x":0,"y":0},"rotation":%s,"size":{"w":1,"h":0.5},"layers":["copper.front"]}],"shapes":[{"kind":"line","layer":"silk.front","start":{"x":0,"y":0},"end":{"x":%s,"y":0},"width":0.12}],"texts":[{"role":"reference","text":"REF**","at":{"x":0,"y":-1},"rotation":%s,"layer":"%s","size":1,"thickness":0.15}]}\n' \
    "$row" "$rotation" "$x" "$rotation" "$layer" >"$src"
  if [ "$want" = refused ]; then
    if "$tsx" "$cli" fp "$src" --kicad-version 9.0 -o "$out" 2>"$log" || [ -e "$out" ] || ! grep -qF -- "$message" "$log"; then
      fail "footprint row $row is refused, naming $message, and nothing is written"
    else
      pass "footprint row $row is refused, naming $message, and nothing is written"
    fi
    continue
  fi
  if ! "$tsx" "$cli" fp "$src" --kicad-version 9.0 -o "$out" 2>"$log"; then
    fail "footprint row $row converts"
    continue
  fi
  # Every angle as written: within [0, 360), the one asked for.
  angles=$(grep -oP '^\t\t\(at \S+ \S+ \K[^ )]+(?=\)$)' "$out" | sort -u | tr '\n' ' ')
  if [ "$angles" = "$want " ]; then
    pass "footprint row $row: pad and text written at $want degrees"
  else
    echo "angles written: $angles" >"$log"
    fail "footprint row $row: pad and text written at $want degrees"
  fi
done <<'ROWS'
rotation-1e20|1e20|1|silk.front|280
rotation-minus-1e20|-1e20|1|silk.front|80
rotation-1e12|1e12|1|silk.front|280
rotation-725|725|1|silk.front|5
line-to-2000mm|90|2000|silk.front|90
back-silk-text|90|1|silk.back|90
line-to-1e10mm|0|1e10|silk.front|refused|shapes[0].end.x must lie within ±2000 mm (what KiCad holds), got 10000000000
ROWS
mkdir -p "$limits/fp-svg"
if within20 fp export svg -o "$limits/fp-svg" "$limits/fp.pretty" &&
  [ "$(find "$limits/fp-svg" -name '*.svg' | wc -l)" -eq 6 ]; then
  pass "the 6 footprint rows that convert load in KiCad as written, all within 20 s"
else
  fail "the 6 footprint rows that convert load in KiCad as written, all within 20 s"
fi

# A text on a back layer is written as KiCad writes one in its own footprints:
# the effects of a stock Reference on B.SilkS of the same size are ours.
effects_on() { # file layer: the effects of the first text on that layer
  awk -v layer="$2" '
    /^\t\((property|fp_text) / { text = 1; on = 0 }
    text && $0 == "\t\t(layer \"" layer "\")" { on = 1 }
    text && on && /^\t\t\(effects/ { show = 1 }
    show { print }
    show && /^\t\t\)$/ { exit }' "$1"
}
stock_back=$stock/footprints/MountingEquipment.pretty/DINRailAdapter_3xM3_PhoenixContact_1201578.kicad_mod
if [ ! -f "$stock_back" ]; then
  echo "skip  back-layer text as in KiCad's footprints ($stock_back missing)"
else
  ours=$(effects_on "$limits/fp.pretty/back-silk-text.kicad_mod" B.SilkS)
  theirs=$(effects_on "$stock_back" B.SilkS)
  if [ -n "$ours" ] && [ "$ours" = "$theirs" ] && grep -q 'justify mirror' <<<"$ours"; then
    pass "a B.SilkS text is written mirrored, as in KiCad's own footprints"
  else
    { echo "ours:"; echo "$ours"; echo "KiCad's:"; echo "$theirs"; } >"$log"
    fail "a B.SilkS text is written mirrored, as in KiCad's own footprints"
  fi
fi

# Every footprint written above, upgraded by KiCad: nothing lands on "Rescue",
# and the all-copper fixture keeps its five items on each outer copper layer.
up=$work/upgrade
mkdir -p "$up/in.pretty"
cp "$work"/fp/*/ours.pretty/*.kicad_mod "$up/in.pretty/"
if kicad fp upgrade --force -o "$up/out.pretty" "$up/in.pretty" &&
  [ "$(find "$up/out.pretty" -name '*.kicad_mod' | wc -l)" -eq "$(find "$up/in.pretty" -name '*.kicad_mod' | wc -l)" ]; then
  rescued=$(grep -l '(layer "Rescue")' "$up/out.pretty"/*.kicad_mod)
  if [ -z "$rescued" ]; then
    pass "kicad-cli fp upgrade puts no item on Rescue"
  else
    echo "items on Rescue in: $rescued" >"$log"
    fail "kicad-cli fp upgrade puts no item on Rescue"
  fi
  cu=$up/out.pretty/copper-all.kicad_mod
  if [ "$(grep -c $'^\t\t(layer "F.Cu")$' "$cu")" -eq 5 ] && [ "$(grep -c $'^\t\t(layer "B.Cu")$' "$cu")" -eq 5 ]; then
    pass "copper.all graphics and texts are on F.Cu and on B.Cu after the upgrade"
  else
    grep -n 'layer' "$cu" >"$log"
    fail "copper.all graphics and texts are on F.Cu and on B.Cu after the upgrade"
  fi
else
  fail "kicad-cli fp upgrade reads every footprint written"
fi

# --- import payloads: symbol with its footprint link and sourcing fields ----
fields='{"datasheet":"https://example.test/ds.pdf","description":"Sample part\nsecond line","manufacturer":"Example \"Semi\"","mpn":"MPN-1","distributorLink1":"https://www.mouser.com/ProductDetail/MPN-1","distributorLink2":"https://www.digikey.com/en/products/MPN-1","lcscPartNumber":"C100"}'
for sym in "$fixtures"/*.symbol.ndjson; do
  stem=$(basename "$sym" .symbol.ndjson)
  fp=$(find "$fixtures" "$own" -maxdepth 1 -name "$stem.footprint.ovfp.json" | head -n1)
  [ -n "$fp" ] || fp=$own/shapes.footprint.ovfp.json
  out=$work/payload/$stem
  mkdir -p "$out"
  if ! "$tsx" "$cli" payload "$sym" "$fp" --name "$stem" --fields "$fields" --kicad-version 9.0 --out-dir "$out/lib" \
    >"$out/names.json" 2>"$log"; then
    fail "payload $stem builds"
    continue
  fi
  if sym_loads "$out/lib/symbol.kicad_sym" "$out/sym-svg" &&
    grep -qx $'\t(version '"$KICAD9_FP_VERSION"')' "$out/lib/orvanta-parts.pretty"/*.kicad_mod &&
    fp_loads "$out/lib/orvanta-parts.pretty" "$out/fp-svg"; then
    pass "payload $stem ($(tr -d '\n' <"$out/names.json")) loads in KiCad"
  else
    fail "payload $stem loads in KiCad"
  fi
done

# --- the preview's writers: stock libraries rewritten, drawn as the originals --
rewrite_fps=(Resistor_SMD.pretty/R_0603_1608Metric Package_SO.pretty/ONSemi_SO-8FL_488AA
  Connector_JST.pretty/JST_XH_B2B-XH-A_1x02_P2.50mm_Vertical Package_DFN_QFN.pretty/QFN-16-1EP_3x3mm_P0.5mm_EP1.7x1.7mm
  Potentiometer_THT.pretty/Potentiometer_Alps_RK09L_Single_Vertical
  Package_BGA.pretty/BGA-100_11.0x11.0mm_Layout10x10_P1.0mm_Ball0.5mm_Pad0.4mm_NSMD)
rewrite_syms=(Amplifier_Operational Device)
if [ ! -d "$stock/footprints" ] || [ ! -d "$stock/symbols" ]; then
  echo "skip  rewritten stock libraries ($stock has no footprints or symbols)"
else
  out=$work/rewrite
  mkdir -p "$out/stock.pretty"
  fp_files=()
  for fp in "${rewrite_fps[@]}"; do
    fp_files+=("$stock/footprints/$fp.kicad_mod")
    cp "$stock/footprints/$fp.kicad_mod" "$out/stock.pretty/"
  done
  if ! "$tsx" "$rewrite" kicad_mod "$out/ours.pretty" "${fp_files[@]}" 2>"$log"; then
    fail "rewritten stock footprints are written"
  else
    mkdir -p "$out/k9.pretty"
    ok=1
    for f in "$out/ours.pretty"/*.kicad_mod; do
      k9_copy "$f" "$out/k9.pretty/$(basename "$f")" "$OUR_FP_VERSION" "$KICAD9_FP_VERSION" \
        '\t\(duplicate_pad_numbers_are_jumpers no\)' || { ok=0; break; }
    done
    if [ $ok = 1 ] && fp_loads "$out/stock.pretty" "$out/fp-stock" && fp_loads "$out/k9.pretty" "$out/fp-ours" &&
      same_svgs "$out/fp-stock" "$out/fp-ours"; then
      pass "${#rewrite_fps[@]} rewritten stock footprints load in KiCad and draw as the originals"
    else
      fail "rewritten stock footprints load in KiCad and draw as the originals"
    fi
  fi
  for lib in "${rewrite_syms[@]}"; do
    if ! "$tsx" "$rewrite" kicad_sym "$out/sym" "$stock/symbols/$lib.kicad_sym" 2>"$log"; then
      fail "rewritten stock symbol library $lib is written"
      continue
    fi
    if k9_copy "$out/sym/$lib.kicad_sym" "$out/sym/$lib.k9.kicad_sym" "$OUR_SYM_VERSION" "$KICAD9_SYM_VERSION" \
      '\t\t\((?:in_pos_files yes|duplicate_pin_numbers_are_jumpers no)\)' &&
      sym_loads "$stock/symbols/$lib.kicad_sym" "$out/sym-stock/$lib" &&
      sym_loads "$out/sym/$lib.k9.kicad_sym" "$out/sym-ours/$lib" &&
      same_svgs "$out/sym-stock/$lib" "$out/sym-ours/$lib"; then
      pass "rewritten stock symbol library $lib loads in KiCad and draws as the original"
    else
      fail "rewritten stock symbol library $lib loads in KiCad and draws as the original"
    fi
  done
fi

finish
