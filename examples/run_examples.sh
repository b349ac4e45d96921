#!/bin/sh
# Runs every tool of the kit on the example project and shows what each
# prints. Outputs go to OUTDIR (build/example). Exits non-zero when a tool
# fails or an output file is missing.
#
#   run_examples.sh BINDIR OUTDIR
set -eu
bin=$1
out=$2
src=$(cd "$(dirname "$0")" && pwd)

rm -rf "$out"
mkdir -p "$out/help" "$out/lang" "$out/pictures"
step() { printf '\n==> %s\n' "$*"; }

step "make_example_data: resource container and bitmaps"
"$bin/make_example_data" "$out/input"

step "QUILL: help text with identifiers from the resource container"
cp "$src/help/game.txt" "$out/help/"
(cd "$out/help" && "$bin/QUILL" game.txt /a:../input/game.rif)

step "PHRAC: the messages in two languages"
cp "$src/lang/english.txt" "$src/lang/deutsch.txt" "$out/lang/"
(cd "$out/lang" && "$bin/PHRAC" english.txt english english)
(cd "$out/lang" && "$bin/PHRAC" deutsch.txt deutsch deutsch)

step "PICVERT: 4-bit bitmaps to VIF 2.0, 8-bit bitmaps to VIF 1.0"
(cd "$out/pictures" && "$bin/PICVERT" '../input/art4/*.bmp' 2)
(cd "$out/pictures" && "$bin/PICVERT" '../input/art8/*.bmp' 1)

step "vfsmake: the data tree into one archive"
cp -R "$src/data" "$out/data"
(cd "$out/data" && "$bin/vfsmake" ../game)

step "vfsdump: the archive's table"
(cd "$out" && "$bin/vfsdump" GAME.VFS)

step "sighex: the signatures of the help file, the container and the archive"
for sig in 'aa1*' 'RIF*' 'VFS*'; do printf '%s\n' "$sig" | "$bin/sighex"; echo; done

for f in help/game.HLP help/game.PAS lang/english.LAN lang/english.PAS lang/deutsch.LAN \
         lang/deutsch.PAS pictures/logo.VIF pictures/icons.VIF pictures/title.VIF \
         pictures/tiles.VIF GAME.VFS; do
  [ -s "$out/$f" ] || { echo "missing output: $f"; exit 1; }
done
step "all outputs are in $out"
