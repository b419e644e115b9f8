# Drives the real launcher window under a display of its own, as a player would: the mouse and
# the keyboard through XTEST, the page's text read the way a person copies it (Ctrl+A, Ctrl+C),
# screenshots of the whole screen. Sourced by tests/e2e/run and scripts/run; every wait is for
# a condition, with a limit.
#
# Set before use: work (a scratch folder), launcher (the executable), stand_in (the services).
# The stop_ functions always succeed, so that a clean-up under `set -e` runs to its end.

# Two points of the page's blank margin at the bottom of the window: a click there takes the
# focus from any field without pressing anything. Clicks alternate between them, so that two
# never make a double click (which would select a word).
blank_x=10
blank_y=630
other_blank_x=900

driver_log() { echo "  $*"; }

# Waits until `condition` (a command) succeeds, up to `limit` seconds.
wait_until() {
  local limit=$1
  shift
  local deadline=$((SECONDS + limit))
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
  done
}

# A display of our own, whatever display the caller has.
start_display() {
  local fifo="$work/display.$RANDOM"
  : >"$fifo"
  exec {display_fd}>"$fifo"
  Xvfb -displayfd "$display_fd" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  wait_until 20 test -s "$fifo" || { echo "Xvfb did not start" >&2; return 1; }
  export DISPLAY=":$(head -1 "$fifo")"
}

stop_display() {
  if [ -n "${xvfb_pid:-}" ]; then
    kill "$xvfb_pid" 2>/dev/null
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  xvfb_pid=""
}

port_taken() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
ports_free() { ! port_taken 47801 && ! port_taken 47802; }

# Whether the services started: listening, or ended (their output says why).
services_settled() { grep -q "^Listening until stopped" "$work/services.out" || ! kill -0 "$services_pid" 2>/dev/null; }

# Starts the stand-in services with `$@` as options; their state lands in $work/services.
start_services() {
  services_state="$work/services"
  # Another program may hold a port for a moment (a test that ends soon, or a connection of
  # another program whose ephemeral port happens to be one of these, taken between the check
  # and the services' own bind): give it a while.
  local deadline=$((SECONDS + 60))
  while :; do
    if ! wait_until $((deadline - SECONDS)) ports_free; then
      echo "127.0.0.1:47801 or :47802 is in use: stop whatever listens there first" >&2
      return 1
    fi
    "$stand_in" --state "$services_state" "$@" >"$work/services.out" 2>&1 &
    services_pid=$!
    wait_until 30 services_settled || break
    grep -q "^Listening until stopped" "$work/services.out" && break
    wait "$services_pid" 2>/dev/null
    grep -q "(is it in use?)" "$work/services.out" && [ $SECONDS -lt $deadline ] || break
  done
  grep -q "^Listening until stopped" "$work/services.out" || {
    cat "$work/services.out" >&2
    return 1
  }
  ready_email=$(sed -n 's/^  ready-made account *\([^ ]*\) .*/\1/p' "$work/services.out")
  ready_password=$(sed -n 's/^  ready-made account.*password: \([^ ]*\) .*/\1/p' "$work/services.out")
}

stop_services() {
  if [ -n "${services_pid:-}" ]; then
    # A pass may have stopped them (SIGSTOP) to hold a request.
    kill -CONT "$services_pid" 2>/dev/null
    kill "$services_pid" 2>/dev/null
    wait "$services_pid" 2>/dev/null || true
  fi
  services_pid=""
}

# The launcher's folders inside `home`, and what software rendering under Xvfb needs.
use_home() {
  home=$1
  export HOME="$home" XDG_CONFIG_HOME="$home/config" XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/runtime"
  export LIBGL_ALWAYS_SOFTWARE=1 WEBKIT_DISABLE_COMPOSITING_MODE=1 NO_AT_BRIDGE=1
  mkdir -p "$HOME" "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
  if [ "$(id -u)" -eq 0 ]; then export WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1; fi
  config_json="$XDG_CONFIG_HOME/com.talvenor.launcher/config.json"
  local_dir="$XDG_DATA_HOME/com.talvenor.launcher"
}

launcher_window() { xdotool search --onlyvisible --name '^Talvenor Launcher$' 2>/dev/null | head -1 || true; }

# Starts the launcher (with `$@` in front, such as a session-bus wrapper) and waits for its window.
start_launcher() {
  : >"$work/launcher.log"
  "$@" "$launcher" >>"$work/launcher.log" 2>&1 &
  launcher_pid=$!
  window=""
  local deadline=$((SECONDS + 60))
  while [ -z "$window" ]; do
    kill -0 "$launcher_pid" 2>/dev/null || { echo "the launcher ended before its window showed" >&2; return 1; }
    [ $SECONDS -lt $deadline ] || { echo "no window titled \"Talvenor Launcher\"" >&2; return 1; }
    sleep 0.1
    window=$(launcher_window)
  done
  xdotool windowfocus "$window" 2>/dev/null || true
}

launcher_running() { [ -n "${launcher_pid:-}" ] && kill -0 "$launcher_pid" 2>/dev/null; }

stop_launcher() {
  if launcher_running; then
    kill -TERM "$launcher_pid" 2>/dev/null
    wait_until 20 eval '! kill -0 "$launcher_pid" 2>/dev/null' || kill -KILL "$launcher_pid" 2>/dev/null
  fi
  if [ -n "${launcher_pid:-}" ]; then wait "$launcher_pid" 2>/dev/null || true; fi
  launcher_pid=""
}

# Clicks at a point of the window (its own coordinates).
click_at() { xdotool mousemove --window "$window" "$1" "$2" click 1 2>/dev/null; }
type_text() { xdotool type --delay 15 -- "$1"; }
press() { xdotool key --delay 30 "$@"; }

# The page's whole text, as copied from the window (empty while nothing is copied).
page_text() {
  xclip -selection clipboard -i /dev/null >/dev/null 2>&1
  click_at "$blank_x" "$blank_y"
  press ctrl+a ctrl+c
  local text=""
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    text=$(timeout 2 xclip -o -selection clipboard 2>/dev/null || true)
    [ -n "$text" ] && break
    sleep 0.05
  done
  click_at "$other_blank_x" "$blank_y"
  printf '%s' "$text"
}

# Waits until the page's text holds every one of the given texts (as literals; in any case,
# since the page shows some of them in capitals).
# Leaves the last text read in $last_text.
wait_for_text() {
  local limit=$1
  shift
  local deadline=$((SECONDS + limit))
  while :; do
    last_text=$(page_text)
    local all=yes
    for wanted in "$@"; do grep -qiF -- "$wanted" <<<"$last_text" || all=no; done
    [ $all = yes ] && return 0
    launcher_running || { echo "the launcher ended while waiting for: $*" >&2; return 1; }
    [ $SECONDS -lt $deadline ] || { echo "the page never showed: $* -- it shows: [$last_text]" >&2; return 1; }
    sleep 0.2
  done
}

shot() {
  mkdir -p "$artifacts"
  import -window root "$artifacts/$1.png" 2>/dev/null || echo "note: no screenshot $1" >&2
}
