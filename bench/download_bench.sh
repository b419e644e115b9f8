#!/usr/bin/env bash
# download_verified over loopback on a 1 GiB body served by the stand-in game service, as a
# whole process (bench/transfer_bench.cpp), against `curl -o FILE URL && openssl dgst -sha256
# FILE` as one process, in interleaved pairs (ROUNDS of them), and against this machine's
# SHA-256 ceiling for the same bytes. Goals: within 1.15 of the SHA-256 ceiling, at most 0.75
# of curl + openssl, and a peak memory under 64 MiB for the whole downloading process.
source "$(dirname "$0")/common.sh"
build_driver
make_body
print_load
echo "body: $BODY_MIB MiB"

coproc SERVER { "$DRIVER" serve "$WORK/body.bin"; }
SERVER_PID=$SERVER_PID
read -r URL <&"${SERVER[0]}"
SHA256=$(openssl dgst -sha256 -r "$WORK/body.bin" | cut -d' ' -f1)

before_each() { rm -f "$WORK/curl.bin" "$WORK/ours.zip" "$WORK/ours.part" && sync; }
SIDE_A=("$DRIVER" download "$URL" "$WORK/ours.zip" "$BODY_BYTES" "$SHA256")
SIDE_B=(sh -c 'curl -sS -o "$1" "$2" && openssl dgst -sha256 "$1"' sh "$WORK/curl.bin" "$URL")
pairs launcher curl+openssl
launcher_ratio=$WALL_RATIO
launcher_peak=$PEAK_A_MIB

ceiling=$(sha256_ceiling "$BODY_BYTES")
wall=$MEDIAN_WALL_A
echo "  SHA-256 ceiling for the same bytes: $ceiling s (openssl speed -evp sha256)"
goal "download and digest / SHA-256 ceiling" "$(ratio "$wall" "$ceiling")" 1.15
goal "download and digest / curl + openssl" "$launcher_ratio" 0.75
goal "peak memory of the download, MiB" "$launcher_peak" "<64"
print_load
