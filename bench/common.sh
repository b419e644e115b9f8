# Shared by the benchmark scripts: builds the drivers, makes the 1 GiB body, and times two
# sides against each other as whole processes, in interleaved pairs.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build/local"
ROUNDS="${ROUNDS:-5}"
BODY_MIB="${BODY_MIB:-1024}"
MEASURE="$BUILD/bench/talvenor-measure"

# build_targets TARGET...: the local build of the given targets and of the measuring tool.
build_targets() {
  (cd "$ROOT" && cmake --preset local >/dev/null &&
    cmake --build --preset local -j 4 --target talvenor-measure "$@" >/dev/null)
}

build_driver() {
  build_targets transfer_bench
  DRIVER="$BUILD/bench/transfer_bench"
}

# A work folder of its own, removed on exit, holding body.bin of BODY_MIB MiB of random bytes.
make_body() {
  WORK="$(mktemp -d "${TMPDIR:-/tmp}/talvenor-bench-XXXXXX")"
  trap 'rm -rf "$WORK"; [ -n "${SERVER_PID:-}" ] && kill "$SERVER_PID" 2>/dev/null || true' EXIT
  head -c "$((BODY_MIB * 1024 * 1024))" /dev/urandom >"$WORK/body.bin"
  BODY_BYTES=$(stat -c %s "$WORK/body.bin")
}

# The SHA-256 ceiling of this machine: the seconds that OpenSSL's fastest SHA-256 needs for
# BYTES bytes, hashing 1 MiB blocks in memory.
sha256_ceiling() {  # BYTES
  local kbytes_per_second
  kbytes_per_second=$(openssl speed -evp sha256 -bytes 1048576 -seconds 2 2>/dev/null |
    awk '$1 == "sha256" { sub(/k$/, "", $2); print $2 }')
  awk -v b="$1" -v k="$kbytes_per_second" 'BEGIN { printf "%.4f", b / (k * 1000) }'
}

# measure COMMAND...: runs it as a whole process, its output discarded; sets WALL and CPU
# (seconds) and PEAK (KiB).
measure() {
  local report
  report=$(mktemp)
  "$MEASURE" "$report" "$@" >/dev/null || { echo "failed: $*" >&2; rm -f "$report"; return 1; }
  read -r WALL CPU PEAK <"$report"
  rm -f "$report"
}

# Hook run before every measured command (both sides): writes out the dirty pages of the run
# before, so that no run pays for another. A script may redefine it.
before_each() { sync; }

# The middle value and the range of the arguments.
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
range() { printf '%s\n' "$@" | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.3f-%.3f", lo, hi }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }

# pairs NAME_A NAME_B: ROUNDS rounds of the commands in the arrays SIDE_A and SIDE_B, the two
# in one round right after each other, which goes first alternating. Prints each side's
# medians and the median and range of the pair ratios A / B; sets WALL_RATIO, CPU_RATIO (the
# medians of the ratios), MEDIAN_WALL_A (seconds) and PEAK_A_MIB (the largest peak of side A).
pairs() {
  local name_a=$1 name_b=$2 round
  local walls_a=() walls_b=() cpus_a=() cpus_b=() wall_ratios=() cpu_ratios=() peak_a=0 peak_b=0
  for round in $(seq "$ROUNDS"); do
    local wa ca wb cb
    for side in $( ((round % 2)) && echo "a b" || echo "b a"); do
      before_each
      if [ "$side" = a ]; then
        measure "${SIDE_A[@]}"
        wa=$WALL ca=$CPU
        ((PEAK > peak_a)) && peak_a=$PEAK
      else
        measure "${SIDE_B[@]}"
        wb=$WALL cb=$CPU
        ((PEAK > peak_b)) && peak_b=$PEAK
      fi
    done
    walls_a+=("$wa") cpus_a+=("$ca") walls_b+=("$wb") cpus_b+=("$cb")
    wall_ratios+=("$(ratio "$wa" "$wb")") cpu_ratios+=("$(ratio "$ca" "$cb")")
    printf '  round %d: %s %.3f s (cpu %.3f s)   %s %.3f s (cpu %.3f s)\n' "$round" "$name_a" "$wa" "$ca" "$name_b" "$wb" "$cb"
  done
  WALL_RATIO=$(median "${wall_ratios[@]}")
  CPU_RATIO=$(median "${cpu_ratios[@]}")
  PEAK_A_MIB=$(awk -v k="$peak_a" 'BEGIN { printf "%.1f", k / 1024 }')
  MEDIAN_WALL_A=$(median "${walls_a[@]}")
  printf '  %-10s wall %.3f s (%s)  cpu %.3f s (%s)  peak %s MiB\n' "$name_a" "$(median "${walls_a[@]}")" \
    "$(range "${walls_a[@]}")" "$(median "${cpus_a[@]}")" "$(range "${cpus_a[@]}")" "$PEAK_A_MIB"
  printf '  %-10s wall %.3f s (%s)  cpu %.3f s (%s)  peak %s MiB\n' "$name_b" "$(median "${walls_b[@]}")" \
    "$(range "${walls_b[@]}")" "$(median "${cpus_b[@]}")" "$(range "${cpus_b[@]}")" \
    "$(awk -v k="$peak_b" 'BEGIN { printf "%.1f", k / 1024 }')"
  printf '  %s / %s: wall %.3f (pairs %s)  cpu %.3f (pairs %s)\n' "$name_a" "$name_b" "$WALL_RATIO" \
    "$(range "${wall_ratios[@]}")" "$CPU_RATIO" "$(range "${cpu_ratios[@]}")"
}

# goal LABEL VALUE LIMIT: prints whether VALUE is at most LIMIT (below it, for "<").
goal() {
  local label=$1 value=$2 limit=$3 met
  met=$(awk -v v="$value" -v l="${limit#<}" -v strict="${limit:0:1}" \
    'BEGIN { print ((strict == "<" ? v < l : v <= l) ? "met" : "NOT MET") }')
  case "$limit" in
    "<"*) printf '  goal %-42s %8s  (< %s)   %s\n' "$label" "$value" "${limit#<}" "$met" ;;
    *) printf '  goal %-42s %8s  (<= %s)  %s\n' "$label" "$value" "$limit" "$met" ;;
  esac
}

# The machine's load, printed with every result: other work skews the figures.
print_load() { echo "load: $(uptime | sed 's/.*load average: //')  ($(nproc) processors)"; }
