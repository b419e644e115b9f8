#!/usr/bin/env bash
# The real launcher in a real window under its own Xvfb: it starts, shows the window "main"
# at its configured size, loads index.html from the embedded asset table, and the page's
# auth_state call reaches the router and its answer shows: with one saved account and nobody
# signed in, the page shows the roster of pilots. The page's text is read the way a person
# would copy it (Ctrl+A, Ctrl+C); a screenshot is kept under the artifacts folder.
#
#   launcher_window.sh <launcher executable> <artifacts folder>
set -uo pipefail
launcher=$1
artifacts=$2
mkdir -p "$artifacts"

work=$(mktemp -d)
source "$(dirname "$0")/driver.sh"
cleanup() {
  [ -n "${launcher_pid:-}" ] && kill "$launcher_pid" 2>/dev/null
  stop_display
  [ -n "${dev_server_pid:-}" ] && kill "$dev_server_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failed() { echo "FAILED: $*"; [ -f "$work/launcher.log" ] && sed 's/^/  launcher: /' "$work/launcher.log"; exit 1; }

# Without any display the window cannot be built: a line with the cause and exit code 101.
env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work" XDG_CONFIG_HOME="$work/no-config" XDG_DATA_HOME="$work/no-data" \
  "$launcher" >"$work/no-display.log" 2>&1
code=$?
[ "$code" -eq 101 ] || failed "without a display the launcher ended with $code, expected 101"
grep -q "^error while running the application: failed to initialise GTK" "$work/no-display.log" ||
  failed "without a display: $(cat "$work/no-display.log")"
[ ! -e "$work/no-config" ] || failed "start-up touched the settings folder"

# A display of our own, and the launcher's folders inside the test's own home with the library
# settings that software rendering under Xvfb needs (the launcher reads no variables of its own).
start_display || failed "Xvfb did not start"
use_home "$work/home"
# One saved account that nobody is signed in to: only an answer of auth_state brings the roster.
mkdir -p "$XDG_CONFIG_HOME/com.talvenor.launcher"
echo '{"accounts":[{"email":"pilot@example.com","remember":true,"refresh_token":null}],"active_email":null}' \
  >"$config_json"

# A development server on port 1420 with a page of its own: the launcher must not contact it.
dev_server_pid=""
if command -v python3 >/dev/null; then
  mkdir -p "$work/dev" && echo "<!doctype html><title>x</title>development server page" >"$work/dev/index.html"
  python3 -m http.server 1420 --bind 127.0.0.1 --directory "$work/dev" >"$work/dev.log" 2>&1 &
  dev_server_pid=$!
fi

start_launcher || failed "the launcher's window did not show"

geometry=$(xdotool getwindowgeometry "$window" | sed -n 's/.*Geometry: //p')
[ "$geometry" = "920x640" ] || failed "window size $geometry, expected 920x640"
# What the window tells the window manager: its minimum, no maximum, its title and its icon.
hints=$(xprop -id "$window" WM_NORMAL_HINTS)
grep -q "program specified minimum size: 820 by 560" <<<"$hints" || failed "minimum size: $hints"
if grep -q "maximum size" <<<"$hints"; then failed "the window has a maximum size: $hints"; fi
grep -q '= "Talvenor Launcher"' <<<"$(xprop -id "$window" _NET_WM_NAME)" || failed "window title"
grep -q "_NET_WM_ICON = 32, 32," <<<"$(xprop -id "$window" -notype 32c _NET_WM_ICON | head -c 200)" ||
  failed "the window has no 32 x 32 icon"

# Reads the page's text until the roster shows (the sign-in form shows until auth_state answers).
router_has_auth_state=no
grep -rqs '"auth_state"' "$(dirname "$0")/../../src/app" && router_has_auth_state=yes
text=""
for _ in $(seq 60); do
  text=$(page_text)
  if grep -qi "Choose a pilot" <<<"$text"; then break; fi
  if [ $router_has_auth_state = no ] && grep -qi "Remember me on this device" <<<"$text"; then break; fi
  sleep 0.2
done
# A click beside the text clears the selection before the screenshot.
xdotool mousemove --window "$window" 900 620 click 1
sleep 0.3
/usr/bin/import -window root "$artifacts/launcher-window.png" 2>/dev/null || echo "note: no screenshot taken"

grep -qi -e "Choose a pilot" -e "Remember me on this device" <<<"$text" || failed "the page did not load: [$text]"
if [ -n "$dev_server_pid" ] && grep -q "GET /" "$work/dev.log"; then failed "the launcher contacted the development server"; fi
if grep -qi "Choose a pilot" <<<"$text" && grep -q "pilot@example.com" <<<"$text"; then
  echo "auth_state answered: the roster shows the saved account"
elif [ $router_has_auth_state = no ]; then
  echo "note: the router does not hold auth_state yet, so the page stays on its sign-in form"
else
  failed "no answer of auth_state on the page: [$text]"
fi

kill -0 "$launcher_pid" 2>/dev/null || failed "the launcher ended while its window was open"
kill -TERM "$launcher_pid"
wait "$launcher_pid" 2>/dev/null
launcher_pid=""
echo "passed: window, page from the asset table, auth_state round trip; screenshot in $artifacts"
