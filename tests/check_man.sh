#!/bin/sh
# Renders every manual page and fails on any warning. Skips (77) when no
# formatter is on the machine.
set -u
dir=$1
if command -v groff >/dev/null 2>&1; then
  render() { groff -man -Tutf8 -ww -t "$1" 2>&1 >/dev/null; }
elif command -v man >/dev/null 2>&1; then
  render() { MANWIDTH=80 man --warnings -l "$1" 2>&1 >/dev/null; }
else
  echo "no groff or man: skipped"; exit 77
fi
status=0
count=0
for page in "$dir"/*.1 "$dir"/*.5; do
  count=$((count + 1))
  out=$(render "$page")
  if [ -n "$out" ]; then echo "$page: $out"; status=1; fi
done
[ "$count" -eq 12 ] || { echo "expected 12 pages, found $count"; status=1; }
exit $status
