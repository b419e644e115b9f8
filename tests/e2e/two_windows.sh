# The pass two-windows of tests/e2e/run: a player opens the launcher twice at once (a double
# click) on a home where a remembered sign-in is saved. Each window refreshes the saved sign-in
# as it opens, both while the service has not answered either; both must show the pilot, and
# after both close the next start must still be signed in. Sourced by tests/e2e/run after
# session.sh.

# The windows of this pass, each on a display of its own: its display, process and window id.
declare -A window_display window_pid window_id

# Makes window n the one that driver.sh's functions (page_text, click_at, wait_for_text) act on.
use_window() {
  export DISPLAY=${window_display[$1]}
  launcher_pid=${window_pid[$1]}
  window=${window_id[$1]:-}
}

# Starts one more launcher on the display in use, without waiting for its window.
start_another_launcher() {
  local n=$1
  window_display[$n]=$DISPLAY
  "$launcher" >"$work/launcher-$n.log" 2>&1 &
  window_pid[$n]=$!
}

# Waits for window n to show and gives it the keyboard's focus.
await_window() {
  local n=$1
  use_window "$n"
  local deadline=$((SECONDS + 60)) found=""
  while [ -z "$found" ]; do
    kill -0 "${window_pid[$n]}" 2>/dev/null || fail "launcher $n ended before its window showed"
    [ $SECONDS -lt $deadline ] || fail "launcher $n showed no window"
    sleep 0.1
    found=$(launcher_window)
  done
  window_id[$n]=$found
  window=$found
  xdotool windowfocus "$window" 2>/dev/null || true
}

refused_refreshes() { grep -c "grant_type=refresh_token 4" "$services_state/requests.log"; }

pass_two_windows() {
  use_home "$work/home"
  export DBUS_SESSION_BUS_ADDRESS=disabled:
  start_display
  first_display=$DISPLAY
  first_xvfb=$xvfb_pid
  trap 'for pid in "${window_pid[@]}"; do kill "$pid" 2>/dev/null; done; end_pass; kill "$first_xvfb" 2>/dev/null' EXIT
  # The service answers no refresh until both windows have asked for theirs.
  local refresh_gate=$work/refresh-gate
  start_services --hold-refreshes "$refresh_gate" || fail "the stand-in services did not start"

  # A remembered sign-in, saved by a launcher that has closed since.
  start_launcher
  wait_for_text 60 "Remember me on this device" || fail "no sign-in form"
  fill_sign_in_form "$ready_email" "$ready_password"
  wait_for_text 30 "$ready_email" "KESTREL" || fail "sign-in did not reach the home view"
  stop_launcher
  check "the remembered sign-in is saved" config_has "\"email\":\"$ready_email\",\"remember\":true,\"refresh_token\":\"sealed-v1:"

  # Two windows at once on the same home (the second display made first, so that nothing
  # stands between the two starts).
  start_display
  local second_display=$DISPLAY
  export DISPLAY=$first_display
  start_another_launcher 1
  export DISPLAY=$second_display
  start_another_launcher 2
  await_window 1
  await_window 2
  local n
  # A window that shows who is signed in has sent its pilot request, which refreshes.
  for n in 1 2; do
    use_window "$n"
    wait_for_text 60 "$ready_email" || fail "window $n did not show the signed-in account"
  done
  : >"$refresh_gate"
  for n in 1 2; do
    use_window "$n"
    wait_for_text 60 "$ready_email" "KESTREL" "47.2h" || fail "window $n did not show the pilot"
    shot "0$n-window-$n"
  done
  check "both windows refreshed the sign-in" test "$(request_count "grant_type=refresh_token 200")" -ge 2
  check "no refresh sent a spent token" test "$(refused_refreshes)" -eq 0
  for n in 1 2; do
    use_window "$n"
    stop_launcher
    cp "$work/launcher-$n.log" "$artifacts/" 2>/dev/null
  done
  check "the sign-in is still saved after both closed" config_has "\"email\":\"$ready_email\",\"remember\":true,\"refresh_token\":\"sealed-v1:"

  # The next start.
  export DISPLAY=$first_display
  start_launcher
  wait_for_text 60 "$ready_email" "KESTREL" "47.2h" || fail "the next start was not signed in"
  shot 03-next-start
  check "still no refresh sent a spent token" test "$(refused_refreshes)" -eq 0
}
