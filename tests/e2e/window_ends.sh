#!/usr/bin/env bash
# The real launcher in a real window under its own Xvfb, while its update check stalls (the game
# service accepts and never answers):
# - a link dragged from another program and dropped onto the window changes nothing: the
#   launcher's page stays, and the dropped address is never loaded;
# - closing the window ends the process within a few seconds, although the request still waits.
#
#   window_ends.sh <launcher executable> <window_helper executable>
set -uo pipefail
launcher=$1
helper=$2

work=$(mktemp -d)
source "$(dirname "$0")/driver.sh"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  stop_display
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failed() { echo "FAILED: $*"; [ -f "$work/launcher.log" ] && sed 's/^/  launcher: /' "$work/launcher.log"; exit 1; }

start_display || failed "Xvfb did not start"
use_home "$work/home"
mkdir -p "$XDG_CONFIG_HOME/com.talvenor.launcher"
echo '{"accounts":[{"email":"pilot@example.com","remember":true,"refresh_token":null}],"active_email":null}' \
  >"$config_json"

# The local profile's game service, which never answers.
"$helper" stall 47801 "$work/requests.log" &
pids+=($!)

start_launcher || failed "the launcher's window did not show"
pids+=($launcher_pid)
xdotool windowmove "$window" 200 100

# The page asks for a launcher update as soon as it has loaded; it waits for the answer.
for _ in $(seq 300); do
  grep -qs "^GET /launcher/update/" "$work/requests.log" && break
  sleep 0.2
done
grep -qs "^GET /launcher/update/windows/x86_64/1.1.0 " "$work/requests.log" || failed "no update check arrived"
for _ in $(seq 60); do
  grep -q "Talvenor" <<<"$(page_text)" && break
  sleep 0.3
done
grep -q "Talvenor" <<<"$(page_text)" || failed "the page shows nothing of the launcher"

# A link dragged in from another program, and dropped onto the page.
dropped="http://127.0.0.1:47801/dropped-page"
"$helper" drag "$dropped" &
pids+=($!)
source_window=""
for _ in $(seq 50); do
  source_window=$(xdotool search --name '^drag source$' 2>/dev/null | head -1)
  [ -n "$source_window" ] && break
  sleep 0.2
done
[ -n "$source_window" ] || failed "the drag source did not show"
sleep 0.5
xdotool mousemove 80 60 mousedown 1
for step in $(seq 1 20); do xdotool mousemove $((80 + step * 30)) $((60 + step * 20)); sleep 0.05; done
xdotool mousemove 680 460 sleep 0.3 mousemove 690 470 sleep 0.3 mouseup 1
sleep 2
if grep -q "dropped-page" "$work/requests.log"; then failed "the dropped link was loaded in the window"; fi
grep -q "Talvenor" <<<"$(page_text)" || failed "after the drop the launcher's page is gone: [$(page_text)]"
echo "a dropped link changes nothing"

# Closing the window while the update check still waits for its answer.
"$helper" close "$window"
closed_at=$(date +%s)
# It gives its tasks 2 s; what this shows is that it ends at all, so the limit leaves room for a
# busy machine.
for _ in $(seq 300); do
  kill -0 "$launcher_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$launcher_pid" 2>/dev/null && failed "the launcher still runs 30 s after its window closed"
wait "$launcher_pid"
code=$?
[ "$code" -eq 0 ] || failed "the launcher ended with $code after its window closed"
echo "passed: the window closed and the process ended within $(($(date +%s) - closed_at)) s while a request stalled"
