#!/usr/bin/env bash
# The opener's link-click rule, run in a real browser engine (headless Chromium) against a page
# of links: which clicks it sends to plugin:opener|open_url and which it leaves to the web view.
#
#   link_rule.sh <chromium>
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
profile=$(mktemp -d)
trap 'rm -rf "$profile"' EXIT
flags=(--headless --disable-gpu --user-data-dir="$profile" --allow-file-access-from-files --dump-dom)
if [ "$(id -u)" -eq 0 ]; then flags+=(--no-sandbox); fi
dom=$(timeout 60 "$1" "${flags[@]}" "file://$here/link_rule.html" 2>/dev/null)
results=$(sed -n '/<pre id="results">/,/DONE/p' <<<"$dom" | sed 's/<pre id="results">//')
echo "$results"
grep -q "DONE" <<<"$results" || { echo "FAILED: the page did not finish"; exit 1; }
if grep -q "^FAIL" <<<"$results"; then echo "FAILED: some clicks were handled wrongly"; exit 1; fi
[ "$(grep -c '^ok' <<<"$results")" -eq 16 ] || { echo "FAILED: not every case ran"; exit 1; }
