#!/bin/sh
# Runs every tool of the kit on the example project and shows what each
# prints: make builds the project (examples/Makefile), then the lister and
# the signature tool run on what it made. Outputs go to OUTDIR
# (build/example), and so does what was shown, as console.log. Exits
# non-zero when a tool fails or an output file is missing.
#
#   run_examples.sh BINDIR OUTDIR
#
# For programs built for another host, EXE and RUN in the environment give
# their suffix and the program that runs them (EXE=.exe RUN=wine).
set -eu
EXE=${EXE-}
RUN=${RUN-}
bin=$1
out=$2
src=$(cd "$(dirname "$0")" && pwd)

rm -rf "$out"
mkdir -p "$out/help" "$out/lang"
step() { printf '\n==> %s\n' "$*"; }

run() {

step "the sources: help text, messages in two languages, bitmaps, resources, the data tree"
cp "$src/help/game.txt" "$out/help/"
cp "$src/lang/english.txt" "$src/lang/deutsch.txt" "$out/lang/"
cp -R "$src/art4" "$src/art8" "$src/res" "$src/data" "$out/"
cp "$src/resources.txt" "$out/"

step "make: PICVERT, kmt rif (the resource container), QUILL, PHRAC, then vfsmake"
make --no-print-directory -C "$out" -f "$src/Makefile" BIN="$bin" EXE="$EXE" RUN="$RUN"

step "vfsdump: the archive's table"
(cd "$out" && $RUN "$bin/vfsdump$EXE" GAME.VFS)

step "sighex: the signatures of the help file, the container and the archive"
for sig in 'aa1*' 'RIF*' 'VFS*'; do printf '%s\n' "$sig" | $RUN "$bin/sighex$EXE"; echo; done

for f in help/game.HLP help/game.PAS lang/english.LAN lang/english.PAS lang/deutsch.LAN \
         lang/deutsch.PAS pictures/logo.VIF pictures/icons.VIF pictures/title.VIF \
         pictures/tiles.VIF GAME.RIF GAME.VFS; do
  [ -s "$out/$f" ] || { echo "missing output: $f"; return 1; }
done
step "all outputs are in $out, and what was shown in $out/console.log"
}

# Shown and saved at once; the run's own status, not the copy's, is the
# script's.
{ run; echo $? >"$out/.status"; } 2>&1 | tee "$out/console.log"
status=$(cat "$out/.status" 2>/dev/null || echo 1)  # none: the run stopped at a failure
rm -f "$out/.status"
exit "$status"
