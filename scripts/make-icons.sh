#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Makes the packaging icons icons/icon.ico and icons/icon.icns from the PNG
# icons beside them. Run by hand after the artwork changes, and commit the
# results; no build or test step runs it.
#
#   scripts/make-icons.sh
#
# Needs ImageMagick (convert) and icnsutils (png2icns):
#   apt-get install imagemagick icnsutils
set -euo pipefail
cd "$(dirname "$0")/../icons"

for tool in convert png2icns; do
  command -v "$tool" >/dev/null || { echo "make-icons.sh: $tool is missing (apt-get install imagemagick icnsutils)" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Windows icon: the three PNGs, and 16 and 48 pixels scaled down from the
# next larger one. No time stamps in the embedded PNGs, so that the same
# artwork gives the same file.
convert 32x32.png -resize 16x16 -define png:exclude-chunks=date,time "$work/16.png"
convert 128x128.png -resize 48x48 -define png:exclude-chunks=date,time "$work/48.png"
convert "$work/16.png" 32x32.png "$work/48.png" 128x128.png 128x128@2x.png \
  -define png:exclude-chunks=date,time "$work/icon.ico"

# macOS icon: png2icns takes the sizes it has slots for (32, 128, 256).
png2icns "$work/icon.icns" 32x32.png 128x128.png 128x128@2x.png >/dev/null

mv "$work/icon.ico" icon.ico
mv "$work/icon.icns" icon.icns
echo "wrote icons/icon.ico and icons/icon.icns"
