#!/usr/bin/env bash
# Installs every Debian package the build, the app and the test suites need.
# Safe to run again: apt-get skips what is already there.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive

need_sudo=""
[ "$(id -u)" -eq 0 ] || need_sudo="sudo"

BUILD_PKGS=(
  cmake ninja-build g++ pkg-config git ca-certificates
  libwebkit2gtk-4.1-dev libgtk-3-dev libsqlite3-dev nlohmann-json3-dev
  libspdlog-dev libfmt-dev libcurl4-openssl-dev libboost-dev libsecret-1-dev
  zlib1g-dev libbrotli-dev libsodium-dev libgtest-dev libgmock-dev
  python3
)
TEST_PKGS=(
  xvfb xauth webkit2gtk-driver dbus gnome-keyring libsecret-tools libglib2.0-bin minisign
  chromium sqlite3 imagemagick util-linux procps x11-utils libxtst6 libx11-6 strace
)

mode="${1:-all}"
pkgs=("${BUILD_PKGS[@]}")
if [ "$mode" = "all" ] || [ "$mode" = "test" ]; then
  pkgs+=("${TEST_PKGS[@]}")
fi

$need_sudo apt-get update -q
$need_sudo apt-get install -y -q --no-install-recommends "${pkgs[@]}"

# Node.js for the page build (the distribution's when none is installed).
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  $need_sudo apt-get install -y -q --no-install-recommends nodejs npm
fi

# KiCad 9 judges the KiCad files we write, and its stock footprints, symbols and demo
# projects are the corpus the preview's models are tested on; Debian 12 carries them in
# bookworm-backports.
if [ "$mode" = "all" ] || [ "$mode" = "test" ]; then
  need_kicad=0
  # kicad-cli writes its settings under the home directory, "version" too: a
  # scratch one, not the user's (where KiCad would then find them made); and
  # its instance file under the temporary directory: the same scratch one.
  kicad_home=$(mktemp -d)
  env -u KICAD_CONFIG_HOME HOME="$kicad_home" TMPDIR="$kicad_home" XDG_CONFIG_HOME="$kicad_home/.config" \
    XDG_CACHE_HOME="$kicad_home/.cache" XDG_DATA_HOME="$kicad_home/.local/share" kicad-cli version 2>/dev/null \
    | grep -q '^9\.' || need_kicad=1
  rm -rf -- "$kicad_home"
  # Version 9 of each library package (bookworm itself carries version 6 of them).
  dpkg-query -W -f='${Version}\n' kicad-footprints kicad-symbols kicad-demos 2>/dev/null \
    | grep -c '^9\.' | grep -qx 3 || need_kicad=1
  if [ "$need_kicad" = 1 ]; then
    src=/etc/apt/sources.list.d/bookworm-backports.sources
    if ! cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources 2>/dev/null \
         | grep -v '^#' | grep -q 'bookworm-backports'; then
      # The archive address the machine already uses (ignoring comments and the security archive).
      uri=$( { cat /etc/apt/sources.list.d/*.sources 2>/dev/null | grep -E '^URIs:' | awk '{print $2}';
               cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null | grep -E '^deb ' \
                 | awk '{print ($2 ~ /^\[/) ? $3 : $2}'; } \
             | grep -E '/debian/?$' | grep -v security | head -n1 || true)
      [ -n "$uri" ] || uri="http://deb.debian.org/debian"
      printf 'Types: deb\nURIs: %s\nSuites: bookworm-backports\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
        "$uri" | $need_sudo tee "$src" >/dev/null
      $need_sudo apt-get update -q
    fi
    $need_sudo apt-get install -y -q -t bookworm-backports --no-install-recommends kicad \
      kicad-footprints kicad-symbols kicad-demos
  fi
fi
