#!/bin/sh
# The example project under make, in a directory whose path holds a space
# and dots: a second make does nothing, touching one source rebuilds only
# what comes from it, and a broken source fails the build and leaves the
# outputs of the last good build as they were.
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
cp -R "$src/data" "$out/data"
build() { make --no-print-directory -C "$out" -f "$src/Makefile" BIN="$bin" EXE="$EXE" RUN="$RUN" "$@"; }
fail() { echo "FAILED: $*"; exit 1; }

build >"$work/first.log" 2>&1 || { cat "$work/first.log"; fail "the first build"; }
outputs="help/game.HLP help/game.PAS lang/english.LAN lang/english.PAS lang/deutsch.LAN
         lang/deutsch.PAS pictures/logo.VIF pictures/icons.VIF pictures/title.VIF
         pictures/tiles.VIF GAME.VFS"
mkdir "$work/good"
for f in $outputs; do
  [ -s "$out/$f" ] || fail "missing output $f"
  cp -p "$out/$f" "$work/good/$(echo "$f" | tr / _)"
done

# Up to date: make has nothing to do.
build -q || fail "a second make would rebuild something"
build >"$work/second.log" 2>&1
grep -q "Nothing to be done" "$work/second.log" || { cat "$work/second.log"; fail "second make"; }

# One source newer than its outputs: only its own tool runs.
touch "$out/lang/english.txt"
build >"$work/touched.log" 2>&1 || { cat "$work/touched.log"; fail "rebuild"; }
ran=$(grep -c '"/' "$work/touched.log" || true)
[ "$ran" -eq 1 ] || { cat "$work/touched.log"; fail "touching english.txt ran $ran tools"; }
grep -q "PHRAC$EXE\" lang/english.txt lang/english lang/english" "$work/touched.log" ||
  fail "PHRAC did not run"
build -q || fail "not up to date after the rebuild"

# What the dependency files tell make: the container is an input of the
# help file, and the archive follows its tree as files come, change and go.
sleep 1
touch "$out/input/game.rif"
build >"$work/rif.log" 2>&1 || { cat "$work/rif.log"; fail "rebuild after the container"; }
grep -q "QUILL$EXE" "$work/rif.log" || { cat "$work/rif.log"; fail "the container did not rebuild the help"; }
build -q || fail "not up to date after the container"
listing() { (cd "$out" && $RUN "$bin/vfsdump$EXE" GAME.VFS); }
printf 'new\r\n' >"$out/data/extra.txt"
printf 'swap' >"$out/data/.extra.txt.swp"
build >"$work/add.log" 2>&1 || { cat "$work/add.log"; fail "rebuild after adding"; }
listing | grep -q '^EXTRA.TXT  *5 ' || { listing; fail "the added file is not in the archive"; }
listing | grep -q SWP && fail "a swap file was packed"
build -q || fail "not up to date after adding"
sleep 1
printf 'changed, longer\r\n' >"$out/data/extra.txt"
build >"$work/change.log" 2>&1 || { cat "$work/change.log"; fail "rebuild after changing"; }
listing | grep -q '^EXTRA.TXT  *17 ' || { listing; fail "the changed file is not in the archive"; }
rm "$out/data/extra.txt"
build >"$work/delete.log" 2>&1 || { cat "$work/delete.log"; fail "rebuild after deleting"; }
listing | grep -q EXTRA.TXT && { listing; fail "the deleted file is still in the archive"; }
build -q || fail "not up to date after deleting"

# A broken source: the build fails, the last good outputs stay, nothing
# half-written is left beside them.
printf '.TOPIC Broken\r\nSee {nowhere}\r\n.END\r\n' >>"$out/help/game.txt"  # a link to nothing
if build >"$work/broken.log" 2>&1; then cat "$work/broken.log"; fail "a broken source built"; fi
for f in help/game.HLP help/game.PAS; do
  cmp -s "$out/$f" "$work/good/$(echo "$f" | tr / _)" || fail "$f changed by a failed build"
done
[ -z "$(ls -A "$out/help" | grep '^\.' || true)" ] || fail "temporary files left in help/"
build -q && fail "make thinks the broken help is up to date"
echo "make: up to date, minimal rebuild, failed build keeps the outputs"
