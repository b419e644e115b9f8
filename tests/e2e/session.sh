# The passes of tests/e2e/run: a player's session from sign-up to forgetting an account, with
# the refresh token sealed by the key file or by the Secret Service; a desktop whose keyring
# has no default collection; the self-update through the window. Sourced by tests/e2e/run.

fail() {
  echo "FAILED: $*"
  if [ -s "$work/launcher.log" ]; then sed 's/^/  launcher: /' "$work/launcher.log" | tail -n 20; fi
  shot "failure" 2>/dev/null
  exit 1
}

# check <what it shows> <command...>
check() {
  local what=$1
  shift
  "$@" || fail "$what"
  driver_log "ok: $what"
}

end_pass() {
  [ -f "${services_state:-/nonexistent}/game-record.txt" ] &&
    kill "$(sed -n 's/^pid=//p' "$services_state/game-record.txt")" 2>/dev/null
  stop_launcher
  stop_services
  [ -n "${keyring_pid:-}" ] && kill "$keyring_pid" 2>/dev/null
  [ -n "${bus_pid:-}" ] && kill "$bus_pid" 2>/dev/null
  stop_display
  for file in launcher.log services.out; do [ -f "$work/$file" ] && cp "$work/$file" "$artifacts/"; done
  rm -rf "$work"
}

# What config.json holds, as one compact line (for the checks below).
config_text() { tr -d ' \n' <"$config_json" 2>/dev/null; }
config_has() { grep -qF -- "$1" <<<"$(config_text)"; }
config_lacks() { ! config_has "$1"; }
# The stand-in's refresh tokens look like "rt12x34567": none may stand in config.json as it is.
no_token_in_clear() { ! grep -qE 'rt[0-9]+x[0-9]+' "$config_json"; }
requests() { cat "$services_state/requests.log"; }
request_count() { grep -cF -- "$1" "$services_state/requests.log"; }
logged() { grep -qF -- "$1" "$services_state/requests.log"; }

# A private session bus with the Secret Service of gnome-keyring (its files in the pass's home):
# `unlocked` gives it a login keyring that is open, the default collection; `bare` none at all,
# as on a desktop where nobody ever made one.
start_session_bus() {
  local keyring=$1
  mkdir -p "$work/bus"
  dbus-daemon --session --fork --print-address=1 --print-pid=1 --nopidfile >"$work/bus/info" ||
    fail "no session bus"
  DBUS_SESSION_BUS_ADDRESS=$(sed -n 1p "$work/bus/info")
  export DBUS_SESSION_BUS_ADDRESS
  bus_pid=$(sed -n 2p "$work/bus/info")
  if [ "$keyring" = unlocked ]; then
    printf 'e2e-keyring' | gnome-keyring-daemon --foreground --unlock --components=secrets >"$work/bus/keyring" 2>&1 &
  else
    gnome-keyring-daemon --foreground --components=secrets </dev/null >"$work/bus/keyring" 2>&1 &
  fi
  keyring_pid=$!
  wait_until 20 secret_service_up || fail "the Secret Service did not come up"
}

secret_service_up() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"
}

# Where the page's controls are in the 920 x 640 window (the home view's primary game button,
# the account menu and its rows, the sign-in form's links). Every click is followed by a wait
# for what it must bring, so a moved control fails the pass plainly.
game_button=(248 466)
account_menu=(810 44)
create_account_link=(319 558)
menu_add_account=(697 160)

# Into the form's first field (from a click on the blank margin, Tab reaches the e-mail field).
# What a field held before is replaced.
fill_sign_in_form() {
  press Tab ctrl+a && type_text "$1" && press Tab ctrl+a && type_text "$2" && press Return
}

# The game's record: how the stand-in game was started.
game_record() { cat "$services_state/game-record.txt" 2>/dev/null; }

# The first part of a session: sign up, sign in with "Remember me" after a wrong password,
# install, Play; then the restart, switching, sign-out and forgetting. Tokens are sealed with
# whatever key home the environment gives (checked by the caller).
new_email=wren@talvenor.test
new_password=wren-flies-low
player_session() {
  start_services
  start_launcher "$@"
  wait_for_text 60 "Remember me on this device" "Create account" "Forgot password?" || fail "no sign-in form"
  shot 01-sign-in-form

  # Sign up (the service confirms at once, so the new pilot is signed in).
  click_at "${create_account_link[@]}"
  wait_for_text 20 "Sign in" "Forgot password?" || fail "no sign-up form"
  fill_sign_in_form "$new_email" "$new_password"
  wait_for_text 30 "$new_email" "Your pilot" "WREN" || fail "sign-up did not reach the home view"
  shot 02-signed-up
  check "the sign-up request reached the service" logged "POST /auth/v1/signup 200"
  check "the new account is saved and active" config_has "\"email\":\"$new_email\",\"remember\":true"

  # Another account, with a wrong password first.
  click_at "${account_menu[@]}"
  wait_for_text 10 "Pilots" "＋ Add account" "Sign out" || fail "the account menu did not open"
  shot 03-account-menu
  click_at "${menu_add_account[@]}"
  wait_for_text 10 "Remember me on this device" || fail "no sign-in form for another account"
  fill_sign_in_form "$ready_email" "not-the-password"
  wait_for_text 20 "Invalid login credentials" || fail "the wrong password's text did not show"
  shot 04-wrong-password
  check "the wrong password saved nothing" config_lacks "$ready_email"
  check "the wrong password was refused by the service" logged "POST /auth/v1/token?grant_type=password 400"
  fill_sign_in_form "$ready_email" "$ready_password"
}

# No Secret Service at all (not even one started on demand): the key file seals the tokens.
pass_key_file() {
  start_display
  use_home "$work/home"
  export DBUS_SESSION_BUS_ADDRESS=disabled:
  player_session
}
