#!/usr/bin/env bash
# Unpacking benchmark: the launcher's ZIP reader against `bsdtar -xf` and `unzip -q` on one
# package of many files of mixed sizes and kinds (1 GiB in all), measured side by side in one
# run. Prints each tool's median time and the ratios; the goal is at most 1.1 of bsdtar and at
# most 0.7 of unzip.
#
#   bench/unpack.sh [--runs N] [--work DIR]
#
# The package is made once and kept in the work folder (default build/bench-unpack).
set -euo pipefail
cd "$(dirname "$0")/.."

runs=5
work=build/bench-unpack
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    *) echo "usage: $0 [--runs N] [--work DIR]" >&2; exit 2 ;;
  esac
done

for tool in bsdtar unzip zip; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/setup installs it)" >&2; exit 1; }
done

cmake --preset local >/dev/null
cmake --build --preset local --target talvenor-unpack >/dev/null
unpack=build/local/bench/talvenor-unpack

mkdir -p "$work"
work=$(cd "$work" && pwd)
package="$work/package.zip"

# Random bytes stand for the game's already-compressed data; Base64 text of random bytes for
# the data that still compresses (about 3:4).
make_package() {
  local tree="$work/tree" pool="$work/pool"
  rm -rf "$tree" && mkdir -p "$tree"
  head -c $((64 << 20)) /dev/urandom >"$pool.bin"
  head -c $((48 << 20)) /dev/urandom | base64 -w 76 >"$pool.txt"  # a little over 64 MiB
  piece() {  # piece FILE SIZE SEED
    local kind=bin
    [ $(($3 % 2)) -eq 0 ] && kind=txt
    local skip=$(( ($3 * 7919) % ((64 << 20) - $2 + 1) ))
    dd if="$pool.$kind" of="$1" bs=1M iflag=skip_bytes,count_bytes skip="$skip" count="$2" status=none
  }
  local i
  # 8 large files of 64 MiB: 512 MiB.
  mkdir -p "$tree/Content/Paks"
  for i in $(seq 1 8); do piece "$tree/Content/Paks/pak$i.pak" $((64 << 20)) "$i"; done
  # 192 medium files of 1 to 3 MiB: about 384 MiB.
  for i in $(seq 1 192); do
    mkdir -p "$tree/Engine/Binaries/m$((i % 12))"
    piece "$tree/Engine/Binaries/m$((i % 12))/module$i.dll" $(((1 << 20) + (i * 10923) % (2 << 20))) "$i"
  done
  # 4096 small files of 1 to 63 KiB: about 128 MiB, in many folders.
  for i in $(seq 1 4096); do
    mkdir -p "$tree/Engine/Content/s$((i % 64))/t$((i % 7))"
    piece "$tree/Engine/Content/s$((i % 64))/t$((i % 7))/asset$i.uasset" $((1024 + (i * 4093) % (62 << 10))) "$i"
  done
  rm -f "$package"
  (cd "$tree" && zip -q -r "$package" .)
  rm -rf "$tree" "$pool.bin" "$pool.txt"
}

if [ ! -f "$package" ]; then
  echo "making the package (once)..."
  make_package
fi
files=$(unzip -Z1 "$package" | grep -vc '/$')
bytes=$(unzip -Zt "$package" | awk '{print $3}')
echo "package: $files files, $((bytes >> 20)) MiB unpacked, $(( $(stat -c %s "$package") >> 20 )) MiB packed"

out="$work/out"
timed() {  # timed COMMAND... -> seconds
  rm -rf "$out" && mkdir -p "$out" && sync
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN {printf "%.6f", b - a}'
}
ours() { "$unpack" "$package" "$out"; }
with_bsdtar() { bsdtar -xf "$package" -C "$out"; }
with_unzip() { unzip -q "$package" -d "$out"; }

cat "$package" >/dev/null  # warm the cache for the first run
declare -A times
for run in $(seq 1 "$runs"); do
  # The order changes from run to run, so that no tool always goes first.
  case $((run % 3)) in
    1) order="ours with_bsdtar with_unzip" ;;
    2) order="with_bsdtar with_unzip ours" ;;
    0) order="with_unzip ours with_bsdtar" ;;
  esac
  for tool in $order; do times[$tool]+="$(timed "$tool") "; done
  printf 'run %d: launcher %.3fs  bsdtar %.3fs  unzip %.3fs\n' "$run" \
    "$(echo "${times[ours]}" | awk '{print $NF}')" "$(echo "${times[with_bsdtar]}" | awk '{print $NF}')" \
    "$(echo "${times[with_unzip]}" | awk '{print $NF}')"
done
rm -rf "$out"

median() { tr ' ' '\n' <<<"$1" | grep -v '^$' | sort -g | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}'; }
m_ours=$(median "${times[ours]}")
m_bsdtar=$(median "${times[with_bsdtar]}")
m_unzip=$(median "${times[with_unzip]}")
printf 'median of %d runs: launcher %.3fs  bsdtar %.3fs  unzip %.3fs\n' "$runs" "$m_ours" "$m_bsdtar" "$m_unzip"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
echo "launcher / bsdtar = $(ratio "$m_ours" "$m_bsdtar") (goal <= 1.10)"
echo "launcher / unzip  = $(ratio "$m_ours" "$m_unzip") (goal <= 0.70)"
