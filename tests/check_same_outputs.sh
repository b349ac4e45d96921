#!/bin/sh
# Compares the example outputs of two builds of the kit (the native one and
# one for another host): the same files, byte for byte. Skipped (77) with a
# note when the native build has not run the example yet.
#
#   check_same_outputs.sh NATIVEDIR OTHERDIR
set -eu
native=$1
other=$2
[ -d "$native" ] || { echo "no native example outputs in $native (run the test workflow first): skipped"; exit 77; }
# The dependency files (*.d) name files as each host spells them, and the
# console log shows each host's paths: they are for the build and the
# reader, not outputs of the kit.
list() { (cd "$1" && find . -type f ! -name '*.d' ! -name console.log | LC_ALL=C sort); }
list "$native" >"$other.native-list"
list "$other" >"$other.other-list"
status=0
if ! cmp -s "$other.native-list" "$other.other-list"; then
  echo "FAILED: the builds made different files:"
  diff "$other.native-list" "$other.other-list" || true
  status=1
fi
count=0
while read -r f; do
  [ -f "$other/$f" ] || continue
  count=$((count + 1))
  cmp "$native/$f" "$other/$f" || status=1
done <"$other.native-list"
rm -f "$other.native-list" "$other.other-list"
[ "$status" -eq 0 ] && echo "$count files the same, byte for byte"
exit "$status"
