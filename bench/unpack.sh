#!/usr/bin/env bash
# Unpacking benchmark: the launcher's ZIP reader (bench/unpack_main.cpp, a whole process)
# against `bsdtar -xf`, in interleaved pairs, on three packages:
#   small-4k    4,000 small files (about 17 MiB)
#   small-40k   40,000 small files (about 175 MiB)
#   large       4,296 files of mixed sizes, 1 GiB in all; also both sides pinned to one
#               processor, where the launcher unpacks with one thread
# Prints the medians, the median and range of the pair ratios, and the goals:
#   small packages: wall at most 0.8 of bsdtar, CPU at most 1.5 of bsdtar, peak memory < 24 MiB
#   1 GiB, one thread: at most 1.0 of bsdtar;  1 GiB, all threads: at most 0.4 of bsdtar
#
#   bench/unpack.sh [--runs N] [--work DIR] [--only small-4k|small-40k|large] [--cpu N]
#
# The packages are made once and kept in the work folder (default build/bench-unpack).
source "$(dirname "$0")/common.sh"
cd "$ROOT"

work=build/bench-unpack
only=""
cpu=$(($(nproc) - 1))
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) ROUNDS=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --cpu) cpu=$2; shift 2 ;;
    *) echo "usage: $0 [--runs N] [--work DIR] [--only small-4k|small-40k|large] [--cpu N]" >&2; exit 2 ;;
  esac
done

for tool in bsdtar zip unzip taskset; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/setup installs it)" >&2; exit 1; }
done

build_targets talvenor-unpack talvenor-make-tree
unpack="$BUILD/bench/talvenor-unpack"
make_tree="$BUILD/bench/talvenor-make-tree"
mkdir -p "$work"
work=$(cd "$work" && pwd)
out="$work/out"

zip_tree() {  # zip_tree TREE PACKAGE
  rm -f "$2"
  (cd "$1" && zip -q -r "$2" .)
  rm -rf "$1"
}

package_of() {  # package_of NAME -> the path, made when missing
  local package="$work/$1.zip"
  if [ ! -f "$package" ]; then
    echo "making $1 (once)..." >&2
    rm -rf "$work/tree"
    case "$1" in
      small-4k) "$make_tree" small "$work/tree" 4000 ;;
      small-40k) "$make_tree" small "$work/tree" 40000 ;;
      large) "$make_tree" large "$work/tree" ;;
    esac
    zip_tree "$work/tree" "$package"
  fi
  echo "$package"
}

describe() {
  local files bytes
  files=$(unzip -Z1 "$1" | grep -vc '/$')
  bytes=$(unzip -Zt "$1" | awk '{print $3}')
  printf '%s: %d files, %d MiB unpacked, %d MiB packed\n' "$(basename "$1" .zip)" "$files" $((bytes >> 20)) \
    $(($(stat -c %s "$1") >> 20))
}

before_each() { rm -rf "$out" && mkdir -p "$out" && sync; }

bench_small() {
  local package
  package=$(package_of "$1")
  echo
  describe "$package"
  cat "$package" >/dev/null  # both read from the page cache
  SIDE_A=("$unpack" "$package" "$out")
  SIDE_B=(bsdtar -xf "$package" -C "$out")
  pairs launcher bsdtar
  goal "$1: wall, launcher / bsdtar" "$WALL_RATIO" 0.8
  goal "$1: CPU, launcher / bsdtar" "$CPU_RATIO" 1.5
  goal "$1: peak memory of the launcher, MiB" "$PEAK_A_MIB" "<24"
}

bench_large() {
  local package
  package=$(package_of large)
  echo
  describe "$package"
  cat "$package" >/dev/null
  echo "all threads:"
  SIDE_A=("$unpack" "$package" "$out")
  SIDE_B=(bsdtar -xf "$package" -C "$out")
  pairs launcher bsdtar
  local all_threads=$WALL_RATIO
  echo "pinned to processor $cpu (the launcher unpacks with one thread):"
  SIDE_A=(taskset -c "$cpu" "$unpack" "$package" "$out")
  SIDE_B=(taskset -c "$cpu" bsdtar -xf "$package" -C "$out")
  pairs launcher bsdtar
  goal "large, all threads: wall, launcher / bsdtar" "$all_threads" 0.4
  goal "large, one thread: wall, launcher / bsdtar" "$WALL_RATIO" 1.0
}

print_load
for name in small-4k small-40k large; do
  [ -n "$only" ] && [ "$only" != "$name" ] && continue
  case "$name" in
    large) bench_large ;;
    *) bench_small "$name" ;;
  esac
done
rm -rf "$out"
print_load
