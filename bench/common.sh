# Shared by the benchmark scripts: builds the driver, makes the 1 GiB body, times commands.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build/local"
ROUNDS="${ROUNDS:-5}"
BODY_MIB="${BODY_MIB:-1024}"

build_driver() {
  (cd "$ROOT" && cmake --preset local >/dev/null && cmake --build --preset local --target transfer_bench >/dev/null)
  DRIVER="$BUILD/bench/transfer_bench"
}

# A work folder of its own, removed on exit, holding body.bin of BODY_MIB MiB of random bytes.
make_body() {
  WORK="$(mktemp -d "${TMPDIR:-/tmp}/talvenor-bench-XXXXXX")"
  trap 'rm -rf "$WORK"; [ -n "${SERVER_PID:-}" ] && kill "$SERVER_PID" 2>/dev/null || true' EXIT
  head -c "$((BODY_MIB * 1024 * 1024))" /dev/urandom >"$WORK/body.bin"
  BODY_BYTES=$(stat -c %s "$WORK/body.bin")
}

# Seconds a command takes (wall clock), its output discarded. Dirty pages of earlier steps are
# written out first, so that no step pays for the one before it.
seconds_of() {
  local start end
  sync
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }' 
}

# The middle value of the arguments.
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
sum_of() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a + b }'; }
max_of() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", (a > b ? a : b) }'; }
