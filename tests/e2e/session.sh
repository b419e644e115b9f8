# The passes of tests/e2e/run: a player's session from sign-up to forgetting an account, with
# the refresh token sealed by the key file or by the Secret Service; a desktop whose keyring
# has no default collection; the self-update through the window. Sourced by tests/e2e/run.

fail() {
  echo "FAILED: $*"
  [ -f "${config_json:-/nonexistent}" ] && echo "  config.json: $(config_text)"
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
  [ -n "${monitor_pid:-}" ] && kill "$monitor_pid" 2>/dev/null
  [ -n "${keyring_pid:-}" ] && kill -CONT "$keyring_pid" 2>/dev/null && kill "$keyring_pid" 2>/dev/null
  [ -n "${bus_pid:-}" ] && kill "$bus_pid" 2>/dev/null
  stop_display
  for file in launcher.log services.out bus/keyring; do [ -f "$work/$file" ] && cp "$work/$file" "$artifacts/"; done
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
# A request's line is written just after its answer went out: the checks wait a moment for it.
logged() { wait_until 10 grep -qF -- "$1" "$services_state/requests.log"; }
more_requests_than() { test "$(request_count "$1")" -gt "$2"; }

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
menu_first_row=(720 117)
menu_sign_out_two=(677 240)
roster_second_forget=(632 442)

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
declare -A seal_tags=(["key file"]=kf ["Secret Service"]=cs)
new_email=wren@talvenor.test
new_password=wren-flies-low
player_session() {
  start_services || fail "the stand-in services did not start"
  start_launcher "${launcher_wrapper[@]}"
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
  wait_for_text 30 "$ready_email" "KESTREL" "47.2h" || fail "sign-in did not reach the home view"
  shot 05-signed-in
  check "the remembered account is saved and active" config_has "\"email\":\"$ready_email\",\"remember\":true"
  check "its refresh token is sealed ($seal_by)" config_has "\"refresh_token\":\"sealed-v1:${seal_tags[$seal_by]}:"
  check "no refresh token stands in config.json in the clear" no_token_in_clear

  install_and_play
  restart_switch_sign_out_forget
}

# Install (the progress moves; the tree is in place), then Play.
install_and_play() {
  local install_dir=$local_dir/simulators/next
  click_at "${game_button[@]}"
  local seen="" deadline=$((SECONDS + 60))
  while :; do
    last_text=$(page_text)
    local percent
    percent=$(grep -o "Downloading [0-9]*% · [^/]* / [0-9.]* MB" <<<"$last_text" | head -1)
    if [ -n "$percent" ] && ! grep -qF -- "$percent" <<<"$seen"; then
      seen+="$percent"$'\n'
      [ -f "$artifacts/06-installing.png" ] || shot 06-installing
    fi
    grep -qF "Play Talvenor" <<<"$last_text" && break
    [ $SECONDS -lt $deadline ] || fail "the install did not finish: [$last_text]"
    sleep 0.1
  done
  driver_log "progress seen: $(tr '\n' ';' <<<"$seen")"
  check "the progress bar moved (two readings or more)" test "$(grep -c . <<<"$seen")" -ge 2
  shot 07-installed
  check "the game is in place" test -x "$install_dir/game/TalvenorNext.exe"
  check "its runtime installer came with it" test -f "$install_dir/game/Engine/Extras/Redist/en-us/vc_redist.x64.exe"
  check "no download or staging folder is left" test ! -e "$install_dir/download.zip" -a ! -e "$install_dir/game.next"
  check "the installed version is recorded" config_has '"next":{"installed_version":"1.0.0"'
  check "the package was downloaded once" test "$(request_count "GET /packages/next/1.0.0.zip 200")" -eq 1

  click_at "${game_button[@]}"
  wait_until 30 test -s "$services_state/game-record.txt" || fail "the game did not start"
  local record
  record=$(game_record)
  check "the game started in its folder" grep -qxF "cwd=$install_dir/game" <<<"$record"
  check "with exactly two options" test "$(grep -c '^arg=' <<<"$record")" -eq 2
  check "the first names the user-data folder" grep -qxF "arg=-UserDir=$local_dir/simulators/next/userdata" <<<"$record"
  check "the second the handoff file" grep -qE "^arg=-TalvenorLaunchFile=$local_dir/simulators/next/userdata/handoffs/talvenor-launch-[0-9]+-[0-9]+\.json$" <<<"$record"
  check "the handoff file names the pilot's callsign" grep -qF 'handoff={"callsign":"KESTREL","schema":"talvenor-launch-v1"}' <<<"$record"
  wait_until 20 eval 'xdotool search --onlyvisible --name "^Talvenor Next \(stand-in\)" >/dev/null 2>&1' ||
    fail "the game showed no window"
  shot 08-game-started
  kill "$(sed -n 's/^pid=//p' <<<"$record")" 2>/dev/null
}

# A restart signs the remembered account in by refresh; then switching, signing out, forgetting.
restart_switch_sign_out_forget() {
  local refreshes
  refreshes=$(request_count "grant_type=refresh_token 200")
  stop_launcher
  start_launcher "${launcher_wrapper[@]}"
  wait_for_text 60 "$ready_email" "KESTREL" "Play Talvenor" || fail "the restart did not sign the account in"
  shot 09-restarted
  check "the restart signed in by refresh" wait_until 10 more_requests_than "grant_type=refresh_token 200" "$refreshes"
  check "no refresh token stands in config.json in the clear" no_token_in_clear

  click_at "${account_menu[@]}"
  wait_for_text 10 "Pilots" "$new_email" "Sign out" || fail "the account menu did not open"
  shot 10-two-accounts
  click_at "${menu_first_row[@]}"
  wait_for_text 30 "WREN" "0m" || fail "switching to $new_email did not show its pilot"
  shot 11-switched
  check "the switched-to account is active" config_has "\"active_email\":\"$new_email\""

  click_at "${account_menu[@]}"
  wait_for_text 10 "Sign out" || fail "the account menu did not open"
  click_at "${menu_sign_out_two[@]}"
  wait_for_text 20 "Choose a pilot" "$ready_email" "$new_email" "Password required" ||
    fail "signing out did not show the roster"
  shot 12-signed-out
  check "signing out dropped that account's refresh token" \
    config_has "{\"email\":\"$new_email\",\"remember\":true,\"refresh_token\":null}"

  click_at "${roster_second_forget[@]}"
  wait_until 20 config_lacks "$ready_email" || fail "forgetting $ready_email left it in config.json"
  wait_for_text 10 "$new_email" || fail "the roster lost the other account"
  grep -qF "$ready_email" <<<"$last_text" && fail "the forgotten account still shows"
  shot 13-forgot
  check "the other account stays saved" config_has "\"email\":\"$new_email\""
}

# No Secret Service at all (not even one started on demand): the key file seals the tokens.
pass_key_file() {
  start_display
  use_home "$work/home"
  export DBUS_SESSION_BUS_ADDRESS=disabled:
  launcher_wrapper=()
  seal_by="key file"
  player_session
  check "the key file holds the sealing key, for this user only" test "$(stat -c %a "$local_dir/sign-in.key")" = 600
}

# A desktop session with an unlocked keyring, in which the ready-made account signs in with
# "Remember me" (the form's default).
sign_in_with_keyring() {
  start_display
  use_home "$work/home"
  start_session_bus unlocked
  start_services || fail "the stand-in services did not start"
  start_launcher
  wait_for_text 60 "Remember me on this device" || fail "no sign-in form"
  fill_sign_in_form "$ready_email" "$ready_password"
  wait_for_text 30 "$ready_email" "KESTREL" || fail "sign-in did not reach the home view"
  shot 01-signed-in
}

# A desktop session with an unlocked keyring: the Secret Service keeps the sealing key and no
# key file is written.
pass_keyring() {
  launcher_wrapper=()
  seal_by="Secret Service"
  sign_in_with_keyring
  check "its refresh token is sealed ($seal_by)" config_has "\"refresh_token\":\"sealed-v1:${seal_tags[$seal_by]}:"
  check "no refresh token stands in config.json in the clear" no_token_in_clear
  check "no key file was written" test ! -e "$local_dir/sign-in.key"
  stop_launcher
  start_launcher
  wait_for_text 60 "$ready_email" "KESTREL" || fail "the restart did not sign the account in"
  shot 02-restarted
  check "the restart signed in by refresh" logged "grant_type=refresh_token 200"
}

# The top-level windows of every other program on the display, shown or not yet shown (a
# keyring's password prompter makes its windows as soon as it is asked to prompt).
other_windows() {
  xwininfo -root -children 2>/dev/null | grep -oE '\("[^"]*" "[^"]*"\)' |
    grep -vE '^\("(talvenor-launcher|WebKitWebProcess)" ' | sort -u | tr '\n' ' '
}

# A desktop whose keyring has no default collection (nobody ever made one): signing in with
# "Remember me" must not put a keyring's password prompt in front of the launcher.
pass_no_prompt() {
  start_display
  use_home "$work/home"
  start_session_bus bare
  launcher_wrapper=()
  start_services || fail "the stand-in services did not start"
  start_launcher
  wait_for_text 60 "Remember me on this device" || fail "no sign-in form"
  fill_sign_in_form "$ready_email" "$ready_password"
  # Watch the display until the home view shows: no other window may appear meanwhile.
  local deadline=$((SECONDS + 40)) others=""
  while :; do
    others+=$(other_windows)
    [ -n "$others" ] && break
    grep -qF "$ready_email" "$config_json" 2>/dev/null && grep -qF "KESTREL" <<<"$(page_text)" && break
    [ $SECONDS -lt $deadline ] || break
    sleep 0.2
  done
  shot 01-after-sign-in
  if [ -n "$others" ]; then
    echo "FAILED: another program's window came up in front of the launcher: $others"
    echo "  (the launcher asked the Secret Service for a keyring that does not exist, which prompts"
    echo "  for a new keyring's password; it must use the key file when there is no default collection)"
    return 1
  fi
  check "the sign-in reached the home view" grep -qF "KESTREL" <<<"$(page_text)"
  check "the refresh token is sealed" config_has '"refresh_token":"sealed-v1:'
  check "no refresh token stands in config.json in the clear" no_token_in_clear
}

# The login keyring: its object path, locking it, and the unlock prompts shown meanwhile.
keyring_call() {
  gdbus call --session --dest org.freedesktop.secrets --object-path "$1" --method "$2" "${@:3}"
}
login_collection() {
  keyring_call /org/freedesktop/secrets org.freedesktop.Secret.Service.ReadAlias default | grep -o "/org/[^']*"
}
lock_keyring() {
  keyring_call /org/freedesktop/secrets org.freedesktop.Secret.Service.Lock "['$(login_collection)']" >/dev/null
}
keyring_locked() {
  keyring_call "$(login_collection)" org.freedesktop.DBus.Properties.Get org.freedesktop.Secret.Collection Locked |
    grep -q true
}
watch_prompts() {
  dbus-monitor --session "type='method_call',interface='org.freedesktop.Secret.Prompt',member='Prompt'" \
    "type='method_call',interface='org.freedesktop.Secret.Service',member='SearchItems'" >"$work/prompts.log" 2>&1 &
  monitor_pid=$!
  wait_until 10 grep -q NameAcquired "$work/prompts.log" || fail "the bus monitor did not start"
}
prompts_shown() { grep -c "member=Prompt$" "$work/prompts.log"; }
# How often the keyring was searched (every request that opens a token the keyring's key sealed).
keyring_searches() { grep -c "member=SearchItems$" "$work/prompts.log"; }
# The keyring's prompter window (gcr-prompter), once it shows.
prompt_window() { xdotool search --onlyvisible --class gcr-prompter 2>/dev/null | head -1; }
# Waits for the keyring's unlock prompt; leaves its window in $prompt.
await_prompt() {
  prompt=""
  wait_until 30 eval 'prompt=$(prompt_window); [ -n "$prompt" ]' || fail "no unlock prompt: [$(other_windows)]"
}
# Types into the prompt's password field and presses Return there.
answer_prompt() {
  local x y width height
  eval "$(xdotool getwindowgeometry --shell "$prompt" | sed -n 's/^\(X\|Y\|WIDTH\|HEIGHT\)=/\L&/p')"
  driver_log "the prompt at ${x:-?},${y:-?} ${width:-?}x${height:-?}"
  # The field lies right of the "Password:" label, in the middle of the window's height.
  xdotool mousemove --window "$prompt" $((width * 3 / 5)) $((height * 56 / 100)) click 1 2>/dev/null
  xdotool windowfocus "$prompt" 2>/dev/null
  type_text "$1"
  press Return
}
# The launcher's window loses the keyboard's focus and gets it back. Under a display without a
# window manager the window under the pointer counts as focused while the root window holds
# the focus, so the pointer leaves the window too.
focus_away_and_back() {
  local root
  root=$(xwininfo -root | awk '/Window id:/ {print $4}')
  xdotool mousemove 1279 799 2>/dev/null
  xdotool windowfocus "$root" 2>/dev/null
  sleep 0.5
  xdotool mousemove --window "$window" "$blank_x" "$blank_y" 2>/dev/null
  xdotool windowfocus "$window" 2>/dev/null
}
# The launcher's web process: a WebKitWebProcess that descends from the launcher (the sandbox,
# where there is one, stands between them).
web_process() {
  ps -eo pid=,ppid=,args= | awk -v top="$launcher_pid" '
    { parent[$1] = $2; if ($3 ~ /\/WebKitWebProcess$/ || $3 == "WebKitWebProcess") web[$1] = 1 }
    END {
      for (pid in web) for (up = pid; up > 1 && up in parent; up = parent[up]) if (up == top) { print pid; exit }
      exit 1
    }'
}

# A remembered sign-in whose key the Secret Service keeps, through starts where the keyring
# is frozen, then locked with its unlock prompt dismissed or left up, then unlocked by the
# player: the token stays saved and signs the account in once the keyring answers; one unlock
# prompt per start at most, asked again by the page without a second prompt. Then the page's web process is killed twice, and the page comes back each time.
silent_keyring_text="The system keyring did not answer. Unlock it and try again."
pass_silent_keyring() {
  sign_in_with_keyring
  local token
  token=$(grep -o '"refresh_token": *"sealed-v1:cs:[^"]*"' "$config_json" | grep -o 'sealed-v1:cs:[^"]*')
  check "the refresh token is sealed with the Secret Service's key" test -n "$token"
  stop_launcher

  # The keyring frozen at start: the account stays signed in and its token stays saved.
  kill -STOP "$keyring_pid"
  start_launcher
  wait_for_text 40 "$ready_email" "$silent_keyring_text" || fail "no word that the keyring did not answer"
  shot 02-keyring-frozen
  check "the home view stays (no sign-in form)" eval '! grep -qF "Remember me on this device" <<<"$last_text"'
  check "the refresh token is still saved as it was" config_has "\"refresh_token\":\"$token\""
  kill -CONT "$keyring_pid"
  stop_launcher
  start_launcher
  wait_for_text 60 "$ready_email" "KESTREL" || fail "once the keyring answered, the start did not sign the account in"
  shot 03-keyring-answers
  check "the start signed in by refresh" logged "grant_type=refresh_token 200"
  stop_launcher

  # The keyring locked at start and its unlock prompt dismissed: one prompt, the token kept.
  lock_keyring
  check "the login keyring is locked" keyring_locked
  token=$(grep -o 'sealed-v1:cs:[^"]*' "$config_json")
  watch_prompts
  start_launcher
  await_prompt
  # Nothing is read from the page while the prompt is up (that takes the keyboard's focus).
  sleep 2
  shot 04-unlock-prompt
  xdotool windowfocus "$prompt" 2>/dev/null
  press Escape
  wait_for_text 30 "$ready_email" "$silent_keyring_text" || fail "no word that the keyring did not answer"
  kill -0 "$keyring_pid" 2>/dev/null || driver_log "note: the keyring daemon ended when its prompt was dismissed"
  # The window loses its focus and regains it, twice: the page asks for the pilot again, and the
  # launcher asks the keyring again (which finds it still locked, and shows no prompt).
  local searches
  for _ in 1 2; do
    searches=$(keyring_searches)
    focus_away_and_back
    check "the focus made the page ask for the pilot again" \
      wait_until 10 eval '[ "$(keyring_searches)" -gt "$searches" ]'
    wait_for_text 10 "$ready_email" || fail "the home view went away"
  done
  shot 05-unlock-dismissed
  check "one unlock prompt in this start" test "$(prompts_shown)" -eq 1
  check "the refresh token is still saved as it was" config_has "\"refresh_token\":\"$token\""
  check "the keyring is still locked" keyring_locked
  stop_launcher

  # The window closed while the unlock prompt is up: the launcher ends at once and leaves the
  # prompt to the player (the keyring's daemon aborts when a prompt it shows is dismissed by
  # its caller), who dismisses it.
  start_launcher
  await_prompt
  "$window_helper" close "$window"
  check "the launcher ended after its window closed" wait_until 20 eval '! launcher_running'
  check "the keyring's daemon goes on running" kill -0 "$keyring_pid"
  shot 06-closed-with-prompt
  xdotool windowfocus "$prompt" 2>/dev/null
  press Escape
  check "the prompt went" wait_until 10 eval '[ -z "$(prompt_window)" ]'
  check "the keyring is still locked" keyring_locked
  check "the refresh token is still saved as it was" config_has "\"refresh_token\":\"$token\""
  stop_launcher

  # The prompt left up past the store's time limit: the launcher stops waiting for it and
  # leaves it up; the player, slow to type, then unlocks the keyring with it. The page's next
  # request uses the keyring in this start already, and the next start signs the account in
  # without asking again.
  start_launcher
  await_prompt
  local refreshes
  refreshes=$(request_count "grant_type=refresh_token 200")
  # The page cannot be read while the prompt holds the keyboard. The launcher asked the store
  # before the prompt showed, so its 10 s are over well before these 15 s.
  sleep 15
  shot 07-unlock-left-up
  check "the prompt is still up for the player" test -n "$(prompt_window)"
  answer_prompt e2e-keyring
  check "the keyring is open" wait_until 10 eval '! keyring_locked'
  wait_for_text 20 "$ready_email" || fail "the launcher waited for the prompt"
  check "one unlock prompt in this start too" test "$(prompts_shown)" -eq 3
  focus_away_and_back
  check "the unlock served the page's next request" \
    wait_until 20 eval '[ "$(request_count "grant_type=refresh_token 200")" -gt "$refreshes" ]'
  check "the new refresh token is saved sealed with the Secret Service's key" \
    wait_until 10 eval 'config_has "\"refresh_token\":\"sealed-v1:cs:" && ! config_has "$token"'
  stop_launcher
  start_launcher
  wait_for_text 30 "$ready_email" "KESTREL" || fail "the unlocked keyring did not sign the account in"
  shot 08-keyring-unlocked
  check "no prompt in this start" test "$(prompts_shown)" -eq 3

  # The page's web process ends: the window loads the page again, once for each end.
  local ended before
  for ended in 1 2; do
    before=$(web_process) || fail "no web process of the launcher"
    kill -KILL "$before"
    wait_until 20 eval '[ -n "$(web_process)" ] && [ "$(web_process)" != "$before" ]' ||
      fail "no new web process after the end of $before"
    wait_for_text 30 "$ready_email" "KESTREL" || fail "the page did not come back after its web process ended"
    shot "$(printf %02d $((8 + ended)))-page-back-$ended"
  done
  check "the launcher said it loaded the page again, twice" \
    test "$(grep -c "web process ended (crashed); loading the page again" "$work/launcher.log")" -eq 2
  check "the launcher goes on running" launcher_running
}

# Each special character of the page's texts has a glyph in an installed font.
pass_glyphs() {
  local LC_ALL=C.UTF-8
  local texts=$root/page/src/texts.ts missing=() characters
  characters=$(grep -oP '[^\x00-\x7F]' "$texts" | sort -u)
  [ -n "$characters" ] || fail "no special characters found in $texts"
  for character in $characters; do
    local code
    code=$(printf '%X' "'$character")
    if [ -z "$(fc-list ":charset=$code" family)" ]; then missing+=("$character (U+$code)"); fi
  done
  [ ${#missing[@]} -eq 0 ] || fail "no installed font has a glyph for: ${missing[*]}"
  driver_log "ok: every special character has a glyph: $(tr '\n' ' ' <<<"$characters")"
  check 'the full-width plus of "＋ Add account" is among them' grep -qF "＋" <<<"$characters"
}

# The self-update through the window, with a launcher built to trust a key that this suite made
# (talvenor-launcher-e2e-update of the local build: the launcher's objects with that key's).
# Signed with that key, 1.2.0 is downloaded with its progress shown, its installer starts with
# its options and the launcher ends; signed with another key, the installer never runs and the
# launcher goes on.
update_key_dir=$root/build/local/e2e-update-key
pass_self_update() {
  if [ ! -s "$update_key_dir/update.pubkey" ]; then
    mkdir -p "$update_key_dir"
    minisign -G -W -f -p "$update_key_dir/update.pub" -s "$update_key_dir/update.key" >/dev/null 2>&1 ||
      fail "minisign could not make a key pair"
    base64 -w0 "$update_key_dir/update.pub" >"$update_key_dir/update.pubkey"
  fi
  cmake --build --preset local -j "${TALVENOR_BUILD_JOBS:-$(nproc)}" --target talvenor-launcher-e2e-update >/dev/null ||
    fail "the build of talvenor-launcher-e2e-update failed"
  launcher=$root/build/local/src/talvenor-launcher-e2e-update
  launcher_wrapper=()
  start_display
  use_home "$work/home"
  export DBUS_SESSION_BUS_ADDRESS=disabled:

  # Signed with the key the build trusts.
  start_services --offer-update 1.2.0 --sign-with "$update_key_dir/update.key" ||
    fail "the stand-in services did not start"
  start_launcher
  local seen="" ended="" deadline=$((SECONDS + 60))
  while launcher_running && [ $SECONDS -lt $deadline ]; do
    local text
    text=$(page_text)
    if grep -qF "Updating launcher to 1.2.0…" <<<"$text"; then
      seen+=$(grep -oE "Updating launcher to 1\.2\.0…( [0-9]+%)?" <<<"$text" | head -1)$'\n'
      [ -f "$artifacts/01-updating.png" ] || shot 01-updating
      # The page's web process ends while the update downloads: no page starts another, and
      # the window says what goes on (the download held by the stopped services meanwhile).
      if [ -z "$ended" ] && grep -qE "Updating launcher to 1\.2\.0… [0-9]+%" <<<"$text"; then
        kill -STOP "$services_pid"
        end_web_process
        wait_for_text 20 "The launcher update is downloading. The launcher closes to install it once the download is done." ||
          fail "the window did not say that the update downloads"
        shot 01b-word-while-update-downloads
        kill -CONT "$services_pid"
        ended=yes
      fi
    fi
    sleep 0.1
  done
  driver_log "self-update screen seen: $(sort -u <<<"$seen" | tr '\n' ';')"
  check "the self-update screen showed the download's progress" grep -qE "Updating launcher to 1\.2\.0… [0-9]+%" <<<"$seen"
  check "the launcher process ended" wait_until 30 eval '! launcher_running'
  local record=$services_state/installer-record.txt
  check "the installer started" wait_until 30 test -s "$record"
  check "with its options /P /R" test "$(grep '^arg=' "$record" | tr '\n' ' ')" = "arg=/P arg=/R "
  check "the installer was downloaded" logged "GET /files/launcher-setup.exe 200"
  check "the web process ended during the download" test -n "$ended"
  check "the page was not loaded again while the update ran" \
    grep -qF "loading the page again once its account or update call has its answer" "$work/launcher.log"
  check "the update was asked for once" test "$(request_count "GET /launcher/update/windows/x86_64/1.1.0 200")" -eq 1
  check "and downloaded once" test "$(request_count "GET /files/launcher-setup.exe 200")" -eq 1
  stop_launcher
  stop_services
  cp "$work/services.out" "$artifacts/services-trusted-key.out"

  # Signed with another key.
  rm -rf "$work/services" "$work/other-key" && mkdir -p "$work/other-key"
  minisign -G -W -f -p "$work/other-key/other.pub" -s "$work/other-key/other.key" >/dev/null 2>&1 ||
    fail "minisign could not make a second key pair"
  use_home "$work/home-2"
  start_services --offer-update 1.2.0 --sign-with "$work/other-key/other.key" ||
    fail "the stand-in services did not start"
  start_launcher
  wait_for_text 60 "Launcher update to 1.2.0 couldn't be applied (" \
    "Continuing with the current version — reinstall from talvenor.com to update." ||
    fail "no notice that the update failed"
  shot 02-update-refused
  wait_for_text 30 "Remember me on this device" || fail "the launcher did not go on to the sign-in form"
  shot 03-sign-in-form-after-refusal
  check "the installer never ran" test ! -e "$services_state/installer-record.txt"
  check "the launcher goes on running" launcher_running
}

# The stand-in services answer bad requests with the service's error replies and go on.
pass_stand_in() {
  start_services || fail "the stand-in services did not start"
  local auth=http://127.0.0.1:47802 key="apikey: sb_publishable_local_stand_in"
  status_of() { curl -s -o "$work/reply" -w '%{http_code}' "$@"; }
  check "a body that is not JSON: 400" test "$(status_of -X POST -H "$key" -d 'not json' "$auth/auth/v1/signup")" = 400
  check "fields of the wrong type: 400 invalid_credentials" \
    test "$(status_of -X POST -H "$key" -d '{"email":5,"password":[1]}' "$auth/auth/v1/token?grant_type=password")" = 400
  check "  with the service's error body" grep -qF '"error_code":"invalid_credentials"' "$work/reply"
  check "no apikey header: 401" test "$(status_of -X POST -d '{}' "$auth/auth/v1/token?grant_type=password")" = 401
  check "an unknown grant: 400" test "$(status_of -X POST -H "$key" -d '{}' "$auth/auth/v1/token?grant_type=magic")" = 400
  check "an unknown path: 404" test "$(status_of http://127.0.0.1:47801/nowhere)" = 404
  check "a manifest for no simulator: 404" \
    test "$(status_of 'http://127.0.0.1:47801/launcher/manifest?platform=windows&simulator=')" = 404
  check "the update check without an offer: 204" \
    test "$(status_of http://127.0.0.1:47801/launcher/update/windows/x86_64/1.1.0)" = 204
  check "the ready-made account signs in" test "$(status_of -X POST -H "$key" \
    -d "{\"email\":\"$ready_email\",\"password\":\"$ready_password\"}" "$auth/auth/v1/token?grant_type=password")" = 200
  check "the services still run" kill -0 "$services_pid"
  log_lines() { test "$(grep -c ' /' "$services_state/requests.log")" -eq 8; }
  # A line is written once its answer has gone out, so the last one may come a moment later.
  check "one log line per request, with no body" wait_until 10 log_lines
  check "  and never a password" test -z "$(grep -F "$ready_password" "$services_state/requests.log")"
}
