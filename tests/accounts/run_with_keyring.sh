#!/bin/sh
# Runs a test program inside a session bus of its own with an unlocked keyring whose files
# live in a temporary folder, so the real keyring is never touched. With
# --without-default-keyring first, the Secret Service runs with no keyring at all, as on a
# desktop where none was ever set up. No display is passed on: a keyring's unlock prompt then
# fails at once, as one the user dismissed, and never shows on the caller's screen.
set -eu
unset DISPLAY WAYLAND_DISPLAY
start='printf pw | gnome-keyring-daemon --unlock --components=secrets >/dev/null'
if [ "${1:-}" = --without-default-keyring ]; then
  start='gnome-keyring-daemon --start --components=secrets >/dev/null'
  shift
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -m 700 "$scratch/run"
HOME="$scratch" XDG_DATA_HOME="$scratch/data" XDG_RUNTIME_DIR="$scratch/run" \
  dbus-run-session -- sh -c "$start"' && exec "$@"' sh "$@"
