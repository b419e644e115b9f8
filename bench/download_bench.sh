#!/usr/bin/env bash
# download_verified over loopback on a 1 GiB body served by the stand-in game service, as a
# whole process (bench/transfer_bench.cpp), against `curl -o FILE URL && openssl dgst -sha256
# FILE && sync -d FILE` as one process (the download ends with its file on disk, so the tools
# do too), in interleaved pairs (ROUNDS of them), and against this machine's two limits for the
# same bytes: the SHA-256 ceiling and the disk's durable write (`dd conv=fdatasync` from the
# page cache, in pairs too). Goals: within 1.15 of the SHA-256 ceiling, at most 0.75 of
# curl + openssl, and a peak memory under 64 MiB for the whole downloading process. Where the
# disk is slower than SHA-256 the first cannot be met; the ratio to the disk shows how near the
# download then is to what this machine allows.
source "$(dirname "$0")/common.sh"
build_driver
make_body
print_load
echo "body: $BODY_MIB MiB"

coproc SERVER { "$DRIVER" serve "$WORK/body.bin"; }
SERVER_PID=$SERVER_PID
read -r URL <&"${SERVER[0]}"
SHA256=$(openssl dgst -sha256 -r "$WORK/body.bin" | cut -d' ' -f1)

before_each() { rm -f "$WORK/curl.bin" "$WORK/ours.zip" "$WORK/ours.part" "$WORK/dd.bin" && sync; }
SIDE_A=("$DRIVER" download "$URL" "$WORK/ours.zip" "$BODY_BYTES" "$SHA256")
SIDE_B=(sh -c 'curl -sS -o "$1" "$2" && openssl dgst -sha256 "$1" && sync -d "$1"' sh "$WORK/curl.bin" "$URL")
pairs launcher curl+openssl
launcher_ratio=$WALL_RATIO
launcher_peak=$PEAK_A_MIB
wall=$MEDIAN_WALL_A

# The disk's part: the same bytes written from the page cache and flushed, in pairs of their own
# (the disk's speed drifts from minute to minute).
SIDE_B=(dd if="$WORK/body.bin" of="$WORK/dd.bin" bs=1M conv=fdatasync status=none)
pairs launcher "durable write"
disk_ratio=$WALL_RATIO

ceiling=$(sha256_ceiling "$BODY_BYTES")
echo "  SHA-256 ceiling for the same bytes: $ceiling s (openssl speed -evp sha256)"
goal "download and digest / SHA-256 ceiling" "$(ratio "$wall" "$ceiling")" 1.15
echo "  download and digest / durable write of the same bytes (dd conv=fdatasync): $disk_ratio"
goal "download and digest / curl + openssl" "$launcher_ratio" 0.75
goal "peak memory of the download, MiB" "$launcher_peak" "<64"
print_load
