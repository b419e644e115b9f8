#!/usr/bin/env bash
# The launcher's window beside a bare WebKitGTK window showing the same built page, each under
# an Xvfb of its own: time from start to the first painted page (the page's emblem shows at
# its place; polled from the screen every few milliseconds) and memory after 10 s idle (PSS and
# RSS summed over the program and its WebKit processes), ROUNDS times each; the binary's size.
#
#   bench/window_bench.sh          (ROUNDS=5 by default)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ROUNDS="${ROUNDS:-5}"
cd "$ROOT"
cmake --preset local >/dev/null
cmake --build --preset local --target talvenor-launcher talvenor-bare-window >/dev/null
launcher=$ROOT/build/local/src/talvenor-launcher
bare=$ROOT/build/local/bench/talvenor-bare-window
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

# The emblem's orange at the top of the page (both pages start with the brand block).
painted() {
  local r g b
  read -r r g b < <(import -window root -crop 1x1+460+60 +repage txt:- 2>/dev/null | tail -1 |
    sed -n 's/.*srgb(\([0-9]*\),\([0-9]*\),\([0-9]*\)).*/\1 \2 \3/p')
  [ -n "${b:-}" ] && [ "$r" -gt 200 ] && [ "$g" -lt 130 ] && [ "$b" -lt 90 ]
}

# One round: start-up milliseconds, PSS and RSS in KiB.
measure() {
  use_home "$work/home-$RANDOM"
  local start end
  start=$(date +%s%N)
  "$@" >"$work/out.log" 2>&1 &
  launcher_pid=$!
  wait_until 60 painted || { echo "nothing painted" >&2; return 1; }
  end=$(date +%s%N)
  sleep 10
  echo "$(((end - start) / 1000000)) $(memory_of "$launcher_pid")"
  stop_launcher
}

start_display
for program in launcher bare; do
  : >"$work/$program.txt"
done
for round in $(seq "$ROUNDS"); do
  measure "$launcher" >>"$work/launcher.txt"
  measure "$bare" "$page" >>"$work/bare.txt"
done
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
report() {
  local file=$1 name=$2
  printf '%-22s start-up %5s ms   PSS %7s KiB   RSS %7s KiB   (medians of %s)\n' "$name" \
    "$(cut -d' ' -f1 "$file" | median)" "$(cut -d' ' -f2 "$file" | median)" "$(cut -d' ' -f3 "$file" | median)" "$ROUNDS"
}
report "$work/launcher.txt" "talvenor-launcher"
report "$work/bare.txt" "bare WebKitGTK window"
echo "rounds (ms pss rss): launcher $(tr '\n' ';' <"$work/launcher.txt")  bare $(tr '\n' ';' <"$work/bare.txt")"
echo "talvenor-launcher size: $(stat -c %s "$launcher") bytes ($(size -A "$launcher" | awk '/^\.text/ {print $2}') of .text; stripped $(strip -o "$work/stripped" "$launcher" && stat -c %s "$work/stripped") bytes)"
