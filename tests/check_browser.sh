#!/bin/sh
# kmt html's site of the example game, and of a hostile source, and kmt
# serve's live preview, in a real browser: Chromium through playwright-core, installed from the lock file
# of tests/browser/ into a temporary folder. Skipped (77) with the reason
# when Chromium, node or npm is missing or the package cannot be installed.
#
#   check_browser.sh BINDIR EXAMPLEOUTPUTS SOURCEDIR SCREENSHOT
set -eu
bin=$(cd "$1" && pwd)
example=$2
src=$(cd "$3" && pwd)
screenshot=$4
for tool in node npm; do
  command -v $tool >/dev/null 2>&1 || { echo "no $tool: skipped"; exit 77; }
done
chromium=${CHROMIUM:-$(command -v chromium || command -v chromium-browser || true)}
[ -n "$chromium" ] || { echo "no chromium (apt-get install chromium): skipped"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$src/tests/browser/package.json" "$src/tests/browser/package-lock.json" \
  "$src/tests/browser/checks.mjs" "$src/tests/browser/html_test.mjs" "$src/tests/browser/serve_test.mjs" "$work/"
(cd "$work" && npm ci --no-audit --no-fund >npm.log 2>&1) ||
  { tail -5 "$work/npm.log"; echo "playwright-core cannot be installed here: skipped"; exit 77; }
"$bin/kmt" html "$example/help/game.HLP" "$example/help/game.PAS" --container "$example/GAME.RIF" \
  -o "$work/site"
CHROMIUM="$chromium" node "$work/html_test.mjs" "$work/site" "$screenshot"
# A hostile source: its pages run nothing.
mkdir "$work/hostile"
printf '.TOPIC Main\r\n<script>alert(1)</script><img src=x onerror=alert(2)> "&" {Pop}\r\n.END\r\n.NOTE Pop\r\n<svg onload=alert(3)>\r\n.END\r\n' \
  >"$work/hostile/h.txt"
(cd "$work/hostile" && "$bin/QUILL" h >/dev/null)
"$bin/kmt" html "$work/hostile/h.HLP" "$work/hostile/h.PAS" -o "$work/hostile/site"
CHROMIUM="$chromium" node "$work/html_test.mjs" "$work/hostile/site" "$work/hostile.png"
# A generated help file of 200 topics and notes, each topic linking to a
# topic and a note.
mkdir "$work/big"
i=0
while [ $i -lt 200 ]; do
  if [ $((i % 4)) = 3 ]; then printf '.NOTE N%d\r\nA note %d, back to {T%d}.\r\n.END\r\n' $i $i $(((i / 4) * 4)); else
    printf '.TOPIC T%d\r\n.TITLE Topic %d\r\nSee {T%d} and {N%d}.\r\n  a preformatted line %d\r\n.END\r\n' $i $i $(((i + 1) % 200 / 4 * 4 + (i + 1) % 4 % 3)) $(((i / 4) * 4 + 3)) $i; fi
  i=$((i + 1))
done >"$work/big/big.txt"
(cd "$work/big" && "$bin/QUILL" big >/dev/null)
"$bin/kmt" html "$work/big/big.HLP" "$work/big/big.PAS" -o "$work/big/site"
CHROMIUM="$chromium" node "$work/html_test.mjs" "$work/big/site" "$work/big.png"
# kmt serve: a save reloads the open page.
mkdir "$work/serve"
printf '.TOPIC Main\r\nFirst words {Pop}\r\n.END\r\n.NOTE Pop\r\nA note\r\n.END\r\n' >"$work/serve/h.txt"
"$bin/kmt" serve "$work/serve/h.txt" --port 0 >"$work/serve/out.txt" 2>&1 &
server=$!
url=
for _ in 1 2 3 4 5 6 7 8 9 10; do
  url=$(sed -n 's/^serving \(http[^ ]*\).*/\1/p' "$work/serve/out.txt")
  [ -n "$url" ] && break
  sleep 0.3
done
[ -n "$url" ] || { kill $server; cat "$work/serve/out.txt"; echo "FAILED: kmt serve did not start"; exit 1; }
status=0
CHROMIUM="$chromium" node "$work/serve_test.mjs" "$url" "$work/serve/h.txt" || status=$?
kill -INT $server
wait $server || status=1
exit $status
