#!/usr/bin/env bash
# Runs every case of the keychain test binary on a private session bus
# (dbus-run-session) with a gnome-keyring of its own, unlocked with a password
# on standard input, in a scratch home; nothing of the user's own desktop is
# touched. Ends with "N passed, N failed".
#   tests/keychain/run.sh BUILD/ov_keychain_tests [GTEST_FILTER]
set -uo pipefail
bin=$1
filter=${2:-*}
for tool in dbus-run-session gnome-keyring-daemon secret-tool gdbus timeout; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "keychain tests: $tool is missing (packages dbus, gnome-keyring, libsecret-tools)"
    echo "0 passed, 1 failed"
    exit 1
  fi
done

cases=$("$bin" --gtest_list_tests --gtest_filter="$filter" | awk '/^[^ ]/ {suite=$1} /^  / {print suite $1}')
pass=0
fail=0
failed=()
for case in $cases; do
  home=$(mktemp -d)
  mkdir -p "$home/run" "$home/tmp"
  chmod 700 "$home/run"
  # The session's own bus listens in the home's runtime directory (the
  # system's session configuration would put its socket in /tmp).
  cat >"$home/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <keep_umask/>
  <listen>unix:dir=$home/run</listen>
  <auth>EXTERNAL</auth>
  <standard_session_servicedirs/>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
  echo "== $case"
  env -u DISPLAY -u WAYLAND_DISPLAY -u DBUS_SESSION_BUS_ADDRESS -u GNOME_KEYRING_CONTROL \
    HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" \
    XDG_CONFIG_HOME="$home/.config" XDG_RUNTIME_DIR="$home/run" TMPDIR="$home/tmp" OV_KEYRING_SESSION=1 \
    timeout -k 10 240 dbus-run-session --config-file="$home/bus.conf" -- bash -c '
      eval "$(printf pw | timeout 20 gnome-keyring-daemon --unlock --components=secrets --daemonize)" >/dev/null
      export GNOME_KEYRING_CONTROL
      exec timeout -k 5 200 "$0" --gtest_filter="$1"' "$bin" "$case"
  rc=$?
  if [ $rc -eq 0 ]; then
    pass=$((pass + 1))
  else
    fail=$((fail + 1))
    failed+=("$case")
  fi
  rm -rf "$home"
done
if [ ${#failed[@]} -gt 0 ]; then echo "failed: ${failed[*]}"; fi
echo "$pass passed, $fail failed"
[ $fail -eq 0 ]
