#!/usr/bin/env bash
# The launcher's window beside a bare WebKitGTK window showing the same built page, each under
# an Xvfb of its own: time from start to the first painted page (the page's emblem shows at
# its place; one pixel of the screen polled every millisecond by bench/first_paint.cpp) and memory after 10 s idle (PSS and
# RSS summed over the program and its WebKit processes), ROUNDS rounds, which goes first
# alternating; the medians, the launcher's excess within each round against the goals (start-up
# within 50 ms, PSS within 10 MiB of the bare window), and the binary's size.
#
#   bench/window_bench.sh          (ROUNDS=5 by default)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ROUNDS="${ROUNDS:-5}"
cd "$ROOT"
cmake --preset local >/dev/null
cmake --build --preset local --target talvenor-launcher talvenor-bare-window talvenor-first-paint >/dev/null
launcher=$ROOT/build/local/src/talvenor-launcher
bare=$ROOT/build/local/bench/talvenor-bare-window
first_paint=$ROOT/build/local/bench/talvenor-first-paint
page=$ROOT/build/local/page-dist
work=$(mktemp -d "${TMPDIR:-/tmp}/talvenor-window-bench-XXXXXX")
stand_in=/nonexistent
source tests/e2e/driver.sh
trap 'stop_launcher; stop_display; rm -rf "$work"' EXIT

# Every descendant of a process, itself included.
family() {
  echo "$1"
  for child in $(pgrep -P "$1" || true); do family "$child"; done
}

# "pss rss" in KiB summed over a process family.
memory_of() {
  local pss=0 rss=0
  for pid in $(family "$1"); do
    read -r p r < <(awk '/^Pss:/ {p=$2} /^Rss:/ {r=$2} END {print p+0, r+0}' "/proc/$pid/smaps_rollup" 2>/dev/null || echo "0 0")
    pss=$((pss + p))
    rss=$((rss + r))
  done
  echo "$pss $rss"
}

# One round: start-up milliseconds (to the emblem's orange at the top of the page; both pages
# start with the brand block), PSS and RSS in KiB after 10 s.
measure() {
  use_home "$work/home-$RANDOM"
  local ms pid
  read -r ms pid < <("$first_paint" 460 60 "$@" 2>"$work/paint.log") ||
    { echo "nothing painted: $(cat "$work/paint.log")" >&2; return 1; }
  launcher_pid=$pid
  sleep 10
  echo "$ms $(memory_of "$pid")"
  stop_launcher
}

start_display
for program in launcher bare; do
  : >"$work/$program.txt"
done
# Which goes first alternates from round to round.
for round in $(seq "$ROUNDS"); do
  if ((round % 2)); then
    measure "$launcher" >>"$work/launcher.txt"
    measure "$bare" "$page" >>"$work/bare.txt"
  else
    measure "$bare" "$page" >>"$work/bare.txt"
    measure "$launcher" >>"$work/launcher.txt"
  fi
done
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
report() {
  local file=$1 name=$2
  printf '%-22s start-up %5s ms   PSS %7s KiB   RSS %7s KiB   (medians of %s)\n' "$name" \
    "$(cut -d' ' -f1 "$file" | median)" "$(cut -d' ' -f2 "$file" | median)" "$(cut -d' ' -f3 "$file" | median)" "$ROUNDS"
}
report "$work/launcher.txt" "talvenor-launcher"
report "$work/bare.txt" "bare WebKitGTK window"
# The launcher's excess over the bare window within each round, where both met the same machine.
excess() {  # FIELD
  paste -d' ' <(cut -d' ' -f"$1" "$work/launcher.txt") <(cut -d' ' -f"$1" "$work/bare.txt") | awk '{ print $1 - $2 }'
}
range_of() { sort -n | awk 'NR == 1 { lo = $1 } { hi = $1 } END { print lo " to " hi }'; }
start_excess=$(excess 1 | median)
pss_excess=$(excess 2 | median)
echo "launcher - bare, per round: start-up $start_excess ms ($(excess 1 | range_of)), PSS $pss_excess KiB ($(excess 2 | range_of))"
awk -v ms="$start_excess" -v kib="$pss_excess" 'BEGIN {
  printf "  goal start-up within 50 ms of the bare window   %6s ms    %s\n", ms, (ms <= 50 ? "met" : "NOT MET")
  printf "  goal PSS within 10 MiB of the bare window       %6.1f MiB   %s\n", kib / 1024, (kib <= 10240 ? "met" : "NOT MET")
}'
echo "rounds (ms pss rss): launcher $(tr '\n' ';' <"$work/launcher.txt")  bare $(tr '\n' ';' <"$work/bare.txt")"
echo "talvenor-launcher size: $(stat -c %s "$launcher") bytes ($(size -A "$launcher" | awk '/^\.text/ {print $2}') of .text; stripped $(strip -o "$work/stripped" "$launcher" && stat -c %s "$work/stripped") bytes)"
