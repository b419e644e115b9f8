#!/usr/bin/env bash
# The scripts the window adds to its page, run in a real browser engine (headless Chromium): the
# page side of the bridge (bridge.html) and the opener's link-click rule against a page of links
# (link_rule.html): which clicks it sends to plugin:opener|open_url and which it leaves alone.
#
#   page_scripts.sh <chromium> <page> <number of cases>
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
flags=(--headless --disable-gpu --user-data-dir="$profile" --allow-file-access-from-files --dump-dom)
if [ "$(id -u)" -eq 0 ]; then flags+=(--no-sandbox); fi
dom=$(timeout 60 "$1" "${flags[@]}" --virtual-time-budget=5000 "file://$here/$2" 2>/dev/null)
results=$(sed -n '/<pre id="results">/,/DONE/p' <<<"$dom" | sed 's/<pre id="results">//')
echo "$results"
grep -q "DONE" <<<"$results" || { echo "FAILED: the page did not finish"; exit 1; }
if grep -q "^FAIL" <<<"$results"; then echo "FAILED: some clicks were handled wrongly"; exit 1; fi
[ "$(grep -c '^ok' <<<"$results")" -eq "$3" ] || { echo "FAILED: not every case ran"; exit 1; }
