#!/bin/sh
# docs/ARCHITECTURE.md stays true: every source file of the kit's folders is
# named there (by its name, or as "stem.*", "stem.h/.cc" or "stem"), and every source
# file it names exists.
set -u
src=$1
doc="$src/docs/ARCHITECTURE.md"
status=0
for dir in common host helpc imgconv vfs langc sigtool kmt; do
  for file in "$src/$dir"/*.cc "$src/$dir"/*.h; do
    [ -e "$file" ] || continue
    name=$(basename "$file")
    stem=${name%.*}
    grep -qF "$name" "$doc" || grep -qF "\`$stem.*\`" "$doc" || grep -qF "\`$stem.h/.cc\`" "$doc" || grep -qF "\`$stem\`" "$doc" ||
      { echo "not in ARCHITECTURE.md: $dir/$name"; status=1; }
  done
done
# Each name in backquotes that ends in .cc or .h names a file of the kit.
for name in $(grep -oE '`[A-Za-z0-9_/]+\.(cc|h)`' "$doc" | tr -d '`' | sort -u); do
  found=$(find "$src/common" "$src/host" "$src/helpc" "$src/imgconv" "$src/vfs" "$src/langc" \
    "$src/sigtool" "$src/kmt" "$src/tests" "$src/bench" "$src/examples" -name "$(basename "$name")" \
    2>/dev/null | head -1)
  [ -n "$found" ] || { echo "ARCHITECTURE.md names a file that is not there: $name"; status=1; }
done
[ $status -eq 0 ] && echo "ARCHITECTURE.md names every source file, and only those"
exit $status
