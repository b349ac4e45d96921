#!/bin/sh
# The example game under make, in a directory whose path holds a space and
# dots: a second make does nothing; touching, changing, adding and deleting
# each kind of input (a help source, a message source, a bitmap, a resource,
# the container's manifest, a data file) runs exactly the tools whose
# outputs depend on it; a deleted bitmap's picture leaves the archive; and a
# broken source fails the build and leaves the outputs of the last good
# build as they were.
#
#   check_make.sh BINDIR EXAMPLESDIR
#
# EXE and RUN in the environment give the programs' suffix and the program
# that runs them, for a build for another host.
set -eu
EXE=${EXE-}
RUN=${RUN-}
bin=$1
src=$2
command -v make >/dev/null 2>&1 || { echo "no make: skipped"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out="$work/kit 1.0/example"
mkdir -p "$out/help" "$out/lang"
cp "$src/help/game.txt" "$out/help/"
cp "$src/lang/english.txt" "$src/lang/deutsch.txt" "$out/lang/"
cp -R "$src/art4" "$src/art8" "$src/res" "$src/data" "$out/"
cp "$src/resources.txt" "$out/"
build() { make --no-print-directory -C "$out" -f "$src/Makefile" BIN="$bin" EXE="$EXE" RUN="$RUN" "$@"; }
fail() { echo "FAILED: $*"; exit 1; }
listing() { (cd "$out" && $RUN "$bin/vfsdump$EXE" GAME.VFS); }
# The tools a build ran, sorted, one word each: PICVERT and PHRAC with
# their source, the others by name.
ran() {
  grep -F "\"$bin/" "$1" |
    sed -E 's|.*/([A-Za-z]+)(\.exe)?" +([^ ]*).*|\1 \3|' |
    awk '{ if ($1 == "PICVERT" || $1 == "PHRAC") print $1 ":" $2; else print $1 }' |
    LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//'
}
# after WHAT EXPECTED: builds, and the tools that ran must be EXPECTED; the
# build after does nothing.
after() {
  build >"$work/step.log" 2>&1 || { cat "$work/step.log"; fail "the build after $1"; }
  got=$(ran "$work/step.log")
  [ "$got" = "$2" ] || { cat "$work/step.log"; fail "after $1 the build ran '$got', not '$2'"; }
  build -q || fail "not up to date after the build after $1"
}

build >"$work/first.log" 2>&1 || { cat "$work/first.log"; fail "the first build"; }
outputs="help/game.HLP help/game.PAS lang/english.LAN lang/english.PAS lang/deutsch.LAN
         lang/deutsch.PAS pictures/logo.VIF pictures/icons.VIF pictures/title.VIF
         pictures/tiles.VIF GAME.RIF GAME.VFS"
mkdir "$work/good"
for f in $outputs; do
  [ -s "$out/$f" ] || fail "missing output $f"
  cp -p "$out/$f" "$work/good/$(echo "$f" | tr / _)"
done
for entry in GAME.HLP ENGLISH.LAN DEUTSCH.LAN LOGO.VIF TILES.VIF GAME.RIF README.TXT; do
  listing | grep -q "^$entry " || { listing; fail "the archive lacks $entry"; }
done

# Up to date: make has nothing to do.
build -q || fail "a second make would rebuild something"
build >"$work/second.log" 2>&1
[ -z "$(ran "$work/second.log")" ] || { cat "$work/second.log"; fail "a second make ran a tool"; }

touch "$out/help/game.txt"
after "touching the help source" "QUILL vfsmake"
printf '; a note of the translator\r\n' >>"$out/lang/deutsch.txt"
after "changing a translation" "PHRAC:lang/deutsch.txt vfsmake"
printf 'Extra,An added message\r\n' >>"$out/lang/english.txt"
printf 'Extra,Eine neue Meldung\r\n' >>"$out/lang/deutsch.txt"
after "a message added to the original and its translation" \
  "PHRAC:lang/deutsch.txt PHRAC:lang/english.txt vfsmake"
touch "$out/art8/tiles.bmp"
after "touching a bitmap" "PICVERT:../art8/tiles.bmp vfsmake"
touch "$out/art4/logo.bmp"
after "touching a bitmap the container packs" "PICVERT:../art4/logo.bmp QUILL kmt vfsmake"
printf 'another tune' >"$out/res/theme.snd"
after "changing a resource" "QUILL kmt vfsmake"
printf '# one more comment\n' >>"$out/resources.txt"
after "changing the manifest" "QUILL kmt vfsmake"

printf 'new\r\n' >"$out/data/extra.txt"
printf 'swap' >"$out/data/.extra.txt.swp"
after "adding a data file" "vfsmake"
listing | grep -q '^EXTRA.TXT  *5 ' || { listing; fail "the added file is not in the archive"; }
listing | grep -q SWP && fail "a swap file was packed"
printf 'changed, longer\r\n' >"$out/data/extra.txt"
after "changing a data file" "vfsmake"
listing | grep -q '^EXTRA.TXT  *17 ' || { listing; fail "the changed file is not in the archive"; }
rm "$out/data/extra.txt"
after "deleting a data file" "vfsmake"
listing | grep -q EXTRA.TXT && { listing; fail "the deleted file is still in the archive"; }

cp "$out/art8/tiles.bmp" "$out/art8/more.bmp"
after "adding a bitmap" "PICVERT:../art8/more.bmp vfsmake"
listing | grep -q '^MORE.VIF ' || { listing; fail "the added bitmap's picture is not in the archive"; }
rm "$out/art8/more.bmp"
after "deleting a bitmap" "vfsmake"
listing | grep -q MORE.VIF && { listing; fail "the deleted bitmap's picture is still in the archive"; }

# A translation that lacks a message of the original fails the build and
# keeps its last good outputs.
cp -p "$out/lang/deutsch.LAN" "$work/good/lang_deutsch.LAN"
printf 'Another,One more\r\n' >>"$out/lang/english.txt"
if build >"$work/lacking.log" 2>&1; then cat "$work/lacking.log"; fail "a translation lacking a message built"; fi
grep -q 'lacks "Another"' "$work/lacking.log" || { cat "$work/lacking.log"; fail "the missing message is not named"; }
cmp -s "$out/lang/deutsch.LAN" "$work/good/lang_deutsch.LAN" || fail "deutsch.LAN changed by a failed build"
printf 'Another,Noch eine\r\n' >>"$out/lang/deutsch.txt"
build >"$work/fixed.log" 2>&1 || { cat "$work/fixed.log"; fail "the build after the translation was completed"; }

# The help file's pages: make html, idle the second time.
build html >"$work/html.log" 2>&1 || { cat "$work/html.log"; fail "make html"; }
[ -s "$out/html/index.html" ] && [ -s "$out/html/topics-0.html" ] || fail "make html wrote no pages"
build -q html || fail "make html is not idle after it ran"

# A broken source: the build fails, the last good outputs stay, nothing
# half-written is left beside them.
cp -p "$out/help/game.HLP" "$work/good/help_game.HLP"
cp -p "$out/help/game.PAS" "$work/good/help_game.PAS"
printf '.TOPIC Broken\r\nSee {nowhere}\r\n.END\r\n' >>"$out/help/game.txt"  # a link to nothing
if build >"$work/broken.log" 2>&1; then cat "$work/broken.log"; fail "a broken source built"; fi
for f in help/game.HLP help/game.PAS; do
  cmp -s "$out/$f" "$work/good/$(echo "$f" | tr / _)" || fail "$f changed by a failed build"
done
[ -z "$(ls -A "$out/help" | grep '^\.' || true)" ] || fail "temporary files left in help/"
build -q && fail "make thinks the broken help is up to date"
echo "make: up to date, exactly the dependent steps rebuilt for every kind of input, failed build keeps the outputs"
