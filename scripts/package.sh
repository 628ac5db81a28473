#!/usr/bin/env bash
# Builds the release install tree and packs it as the update package
# "orvanta-parts-VERSION-linux-x86_64.tar.gz"; given a minisign secret key it
# also signs the package and writes the update manifest "latest.json".
#
#   scripts/package.sh [--key SECRET_KEY] [--url BASE_URL] [--out DIR] [--build-dir DIR]
#
#   --key        minisign secret key file; the program is built to trust its
#                public key, the package is signed with it and the manifest
#                is written. Without it the package is packed but not signed,
#                and the program is built without updates.
#   --url        where the package will be served from (the manifest's
#                package address is BASE_URL/NAME); required with --key.
#   --out        output directory (default: dist)
#   --build-dir  take the program from this existing build instead of
#                building the release into build-release
#
# The import tool comes from $OV_IMPORT_TOOL, else from BUILD_DIR/orvanta-import.
# Release notes for the manifest come from $OV_RELEASE_NOTES.
set -euo pipefail
cd "$(dirname "$0")/.."

key="" url="" out="dist" build_dir=""
while [ $# -gt 0 ]; do
  case "$1" in
    --key) key="$2"; shift 2 ;;
    --url) url="${2%/}"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    --build-dir) build_dir="$2"; shift 2 ;;
    *) echo "package.sh: unknown argument: $1" >&2; exit 2 ;;
  esac
done
if [ -n "$key" ] && [ -z "$url" ]; then
  echo "package.sh: --key needs --url (where the package will be served from)" >&2
  exit 2
fi
if [ -n "$key" ] && [ ! -f "$key" ]; then
  echo "package.sh: no such secret key file: $key" >&2
  exit 2
fi

version=$(sed -n 's/^project(orvanta_parts VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || { echo "package.sh: cannot read the version from CMakeLists.txt" >&2; exit 1; }
target="linux-x86_64"
name="orvanta-parts-$version-$target.tar.gz"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

pubkey=""
if [ -n "$key" ]; then
  minisign -R -s "$key" -p "$work/update.pub" >/dev/null
  pubkey=$(base64 -w0 "$work/update.pub")
fi

if [ -z "$build_dir" ]; then
  build_dir="build-release"
  OV_BUILD_TYPE=Release bash scripts/build.sh "$build_dir" -DOV_BUILD_TESTS=OFF -DOV_TEST_BUILD=OFF \
    -DOV_UPDATER_PUBKEY="$pubkey"
fi
program="$build_dir/orvanta-parts"
import_tool="${OV_IMPORT_TOOL:-$build_dir/orvanta-import}"
[ -x "$program" ] || { echo "package.sh: no program at $program" >&2; exit 1; }
[ -x "$import_tool" ] || {
  echo "package.sh: no import tool at $import_tool (set OV_IMPORT_TOOL to its executable)" >&2
  exit 1
}

# The install tree, exactly as a user unpacks it.
tree="$work/orvanta-parts"
mkdir -p "$tree/icons"
install -m 0755 "$program" "$tree/orvanta-parts"
install -m 0755 "$import_tool" "$tree/orvanta-import"
for icon in 32x32.png 128x128.png 128x128@2x.png; do install -m 0644 "icons/$icon" "$tree/icons/$icon"; done
# The program's licence and the notices of what it contains, with their licence texts.
install -m 0644 LICENSE THIRD-PARTY-NOTICES.md "$tree/"
mkdir -p "$tree/licenses"
install -m 0644 licenses/* "$tree/licenses/"
cat > "$tree/orvanta-parts.desktop" <<EOF
[Desktop Entry]
Type=Application
Name=Orvanta Parts
Comment=Find electronic parts and import them into KiCad
Exec=orvanta-parts
Icon=orvanta-parts
Terminal=false
Categories=Development;Electronics;
EOF
chmod 0644 "$tree/orvanta-parts.desktop"

# Plain POSIX ustar (the updater refuses GNU and pax extensions), no owners.
mkdir -p "$out"
tar --format=ustar --owner=0 --group=0 --numeric-owner --sort=name \
  --mtime="@${SOURCE_DATE_EPOCH:-$(date +%s)}" -C "$tree" -czf "$out/$name" .
echo "packed $out/$name"

if [ -n "$key" ]; then
  comment="orvanta-parts $version $target"
  minisign -S -s "$key" -m "$out/$name" -x "$out/$name.minisig" -t "$comment" >/dev/null
  python3 - "$out" "$name" "$version" "$url" "$target" <<'EOF'
import datetime, json, os, sys
out, name, version, url, target = sys.argv[1:]
with open(os.path.join(out, name + ".minisig"), encoding="utf-8") as f:
    signature = f.read()
manifest = {
    "version": version,
    "notes": os.environ.get("OV_RELEASE_NOTES", ""),
    "pub_date": datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
    "platforms": {target: {"url": url + "/" + name, "signature": signature}},
}
with open(os.path.join(out, "latest.json"), "w", encoding="utf-8") as f:
    json.dump(manifest, f, indent=2)
    f.write("\n")
EOF
  echo "signed $out/$name.minisig; manifest $out/latest.json (serve it at /releases/latest.json)"
fi
