#!/bin/sh
# Runs a test program inside a session bus of its own with an unlocked keyring whose files
# live in a temporary folder, so the real keyring is never touched. With
# --without-default-keyring first, the Secret Service runs with no keyring at all, as on a
# desktop where none was ever set up. With --without-store first, the session bus has no
# Secret Service at all and cannot start one. No display is passed on: a keyring's unlock
# prompt then fails at once, as one the user dismissed, and never shows on the caller's screen.
set -eu
unset DISPLAY WAYLAND_DISPLAY
start='printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null'
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/run"
bus=--config-file=/usr/share/dbus-1/session.conf
case "${1:-}" in
  --without-default-keyring)
    start='gnome-keyring-daemon --start --components=secrets >/dev/null'
    shift
    ;;
  --without-store)
    start=true
    # A session bus without the folders of services it may start.
    cat >"$scratch/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$scratch/run</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
    bus="--config-file=$scratch/bus.conf"
    shift
    ;;
esac
HOME="$scratch" XDG_DATA_HOME="$scratch/data" XDG_RUNTIME_DIR="$scratch/run" \
  dbus-run-session "$bus" -- sh -c "$start"' && exec "$@"' sh "$@"
