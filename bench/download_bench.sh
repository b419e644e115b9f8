#!/usr/bin/env bash
# download_verified over loopback against `curl -o FILE URL` followed by `openssl dgst -sha256
# FILE`, on a 1 GiB body served by the stand-in game service, side by side in one run (the
# median of ROUNDS rounds each). Goals: at most 0.75 of curl + openssl, at most 1.15 of the
# slower of the two, and a peak memory under 64 MiB for the whole downloading process.
source "$(dirname "$0")/common.sh"
build_driver
make_body
echo "body: $BODY_MIB MiB"

coproc SERVER { "$DRIVER" serve "$WORK/body.bin"; }
SERVER_PID=$SERVER_PID
read -r URL <&"${SERVER[0]}"
SHA256=$(openssl dgst -sha256 -r "$WORK/body.bin" | cut -d' ' -f1)

curl_s=(); dgst_s=(); ours_s=(); peak_kib=0
for _ in $(seq "$ROUNDS"); do
  rm -f "$WORK/curl.bin" "$WORK/ours.zip"
  curl_s+=("$(seconds_of curl -sS -o "$WORK/curl.bin" "$URL")")
  dgst_s+=("$(seconds_of openssl dgst -sha256 "$WORK/curl.bin")")
  rm -f "$WORK/curl.bin"
  sync
  line=$("$DRIVER" download "$URL" "$WORK/ours.zip" "$BODY_BYTES" "$SHA256")
  ours_s+=("$(echo "$line" | sed -E 's/.*seconds=([0-9.]+).*/\1/')")
  kib=$(echo "$line" | sed -E 's/.*peak_rss_kib=([0-9]+).*/\1/')
  [ "$kib" -gt "$peak_kib" ] && peak_kib=$kib
  rm -f "$WORK/ours.zip"
done

curl_m=$(median "${curl_s[@]}"); dgst_m=$(median "${dgst_s[@]}"); ours_m=$(median "${ours_s[@]}")
sum=$(sum_of "$curl_m" "$dgst_m")
slower=$(max_of "$curl_m" "$dgst_m")
printf 'curl -o:            %6.3f s   (rounds: %s)\n' "$curl_m" "${curl_s[*]}"
printf 'openssl dgst:       %6.3f s   (rounds: %s)\n' "$dgst_m" "${dgst_s[*]}"
printf 'download_verified:  %6.3f s   (rounds: %s)\n' "$ours_m" "${ours_s[*]}"
echo "ratio to curl + openssl:       $(ratio "$ours_m" "$sum")   (goal <= 0.75)"
echo "ratio to the slower of the two: $(ratio "$ours_m" "$slower")   (goal <= 1.15)"
echo "peak memory of the download:    $((peak_kib / 1024)) MiB   (goal < 64)"
