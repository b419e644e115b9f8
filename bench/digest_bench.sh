#!/usr/bin/env bash
# file_sha256_hex against `openssl dgst -sha256` on the same 1 GiB file (the median of ROUNDS
# rounds each, alternating). Goal: at most 1.05.
source "$(dirname "$0")/common.sh"
build_driver
make_body
echo "body: $BODY_MIB MiB"
openssl dgst -sha256 "$WORK/body.bin" >/dev/null  # both read from the page cache

dgst_s=(); ours_s=()
for _ in $(seq "$ROUNDS"); do
  dgst_s+=("$(seconds_of openssl dgst -sha256 "$WORK/body.bin")")
  ours_s+=("$(seconds_of "$DRIVER" hash "$WORK/body.bin")")
done
dgst_m=$(median "${dgst_s[@]}"); ours_m=$(median "${ours_s[@]}")
printf 'openssl dgst:     %6.3f s   (rounds: %s)\n' "$dgst_m" "${dgst_s[*]}"
printf 'file_sha256_hex:  %6.3f s   (rounds: %s)\n' "$ours_m" "${ours_s[*]}"
echo "ratio: $(ratio "$ours_m" "$dgst_m")   (goal <= 1.05)"
