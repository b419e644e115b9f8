#!/usr/bin/env bash
# file_sha256_hex as a whole process (bench/transfer_bench.cpp) against `openssl dgst -sha256`
# on the same 1 GiB file, in interleaved pairs (ROUNDS of them), and against this machine's
# SHA-256 ceiling for the same bytes. Goals: within 1.15 of the ceiling, at most 1.05 of
# openssl dgst.
source "$(dirname "$0")/common.sh"
build_driver
make_body
print_load
echo "body: $BODY_MIB MiB"
openssl dgst -sha256 "$WORK/body.bin" >/dev/null  # both read from the page cache

SIDE_A=("$DRIVER" hash "$WORK/body.bin")
SIDE_B=(openssl dgst -sha256 "$WORK/body.bin")
pairs launcher openssl
dgst_ratio=$WALL_RATIO

ceiling=$(sha256_ceiling "$BODY_BYTES")
wall=$MEDIAN_WALL_A
echo "  SHA-256 ceiling for the same bytes: $ceiling s (openssl speed -evp sha256)"
goal "digest / SHA-256 ceiling" "$(ratio "$wall" "$ceiling")" 1.15
goal "digest / openssl dgst" "$dgst_ratio" 1.05
print_load
