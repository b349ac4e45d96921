#!/bin/sh
# The installed CMake package driving a build: the example game of
# examples/cmake/ (help, languages, pictures, a resource container and one
# archive holding them all) is configured against the kit installed from
# BUILDDIR, with Ninja and with Unix Makefiles, in a build directory whose
# path holds a dot and a space. A second build does nothing; touching,
# changing, adding and deleting each kind of input runs exactly the steps
# whose outputs depend on it; a deleted bitmap's picture leaves the archive,
# and the archive's bytes are the Makefile example's.
#
#   check_cmake_package.sh BUILDDIR SOURCEDIR
set -eu
build=$1
src=$2
command -v cmake >/dev/null 2>&1 || { echo "no cmake: skipped"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/kit prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
fail() { echo "FAILED ($generator): $*"; exit 1; }

for generator in Ninja "Unix Makefiles"; do
  if [ "$generator" = Ninja ] && ! command -v ninja >/dev/null 2>&1; then
    echo "no ninja: that generator skipped"; continue
  fi
  game="$work/game sources"
  rm -rf "$game"
  mkdir -p "$game"
  cp -R "$src/examples/help" "$src/examples/lang" "$src/examples/data" "$src/examples/art4" \
    "$src/examples/art8" "$src/examples/res" "$src/examples/resources.txt" "$game/"
  out="$work/build dir.1/$generator"
  cmake -S "$src/examples/cmake" -B "$out" -G "$generator" \
    -DCMAKE_PREFIX_PATH="$prefix" -DGAME_SOURCES="$game" >"$work/configure.log" 2>&1 ||
    { cat "$work/configure.log"; fail "configure"; }
  run() { cmake --build "$out" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "$1"; }; }
  # The steps a build ran, sorted, by their comments.
  steps() {
    grep -o -E 'Converting [^ ]+|Writing container|Compiling help|Compiling messages [^ ]+|Packing' \
      "$work/build.log" | LC_ALL=C sort | tr '\n' ',' | sed 's/,$//' || true
  }
  listing() { (cd "$out" && "$prefix/bin/vfsdump" GAME.VFS); }
  # after WHAT EXPECTED: builds, and the steps run must be EXPECTED; with
  # idle, the build after does nothing.
  after() {
    run "the build after $1"
    got=$(steps)
    [ "$got" = "$2" ] || { cat "$work/build.log"; fail "after $1 the build ran '$got', not '$2'"; }
    if [ "${3-}" = idle ]; then
      run "the build after that"
      [ -z "$(steps)" ] || { cat "$work/build.log"; fail "the build after $1 was not idle"; }
    fi
  }

  run "the first build"
  for f in help/game.HLP help/game.PAS lang/english.LAN lang/english.PAS lang/deutsch.LAN \
           lang/deutsch.PAS pictures/logo.VIF pictures/icons.VIF pictures/title.VIF \
           pictures/tiles.VIF GAME.RIF GAME.VFS html/index.html html/topics-0.html; do
    [ -s "$out/$f" ] || fail "missing $f"
  done
  for entry in GAME.HLP ENGLISH.LAN LOGO.VIF TILES.VIF GAME.RIF README.TXT; do
    listing | grep -q "^$entry " || { listing; fail "the archive lacks $entry"; }
  done
  # The same files, byte for byte, as the Makefile's build of the example.
  if [ -d "$build/example" ]; then
    for f in GAME.VFS GAME.RIF help/game.HLP help/game.PAS lang/english.LAN pictures/logo.VIF; do
      cmp "$out/$f" "$build/example/$f" || fail "$f differs from the Makefile build's"
    done
  fi
  run "the second build"
  [ -z "$(steps)" ] || { cat "$work/build.log"; fail "a second build did work"; }

  sleep 1
  touch "$game/help/game.txt"
  after "touching the help source" "Compiling help,Packing" idle
  printf '; a note of the translator\r\n' >>"$game/lang/deutsch.txt"
  after "changing a translation" "Compiling messages lang/deutsch,Packing" idle
  printf 'Extra,An added message\r\n' >>"$game/lang/english.txt"
  printf 'Extra,Eine neue Meldung\r\n' >>"$game/lang/deutsch.txt"
  after "a message added to the original and its translation" \
    "Compiling messages lang/deutsch,Compiling messages lang/english,Packing" idle
  touch "$game/art8/tiles.bmp"
  after "touching a bitmap" "Converting tiles,Packing" idle
  touch "$game/art4/logo.bmp"
  after "touching a bitmap the container packs" \
    "Compiling help,Converting logo,Packing,Writing container" idle
  sleep 1
  printf 'another tune' >"$game/res/theme.snd"
  after "changing a resource" "Compiling help,Packing,Writing container" idle
  printf '# one more comment\n' >>"$game/resources.txt"
  after "changing the manifest" "Compiling help,Packing,Writing container" idle
  printf 'new entry\r\n' >"$game/data/extra.txt"
  printf 'swap' >"$game/data/.extra.txt.swp"
  after "adding a data file" "Packing" idle
  listing | grep -q '^EXTRA.TXT  *11 ' || { listing; fail "the added entry is missing"; }
  listing | grep -q 'SWP' && fail "an excluded file was packed"
  sleep 1
  printf 'changed entry, longer\r\n' >"$game/data/extra.txt"
  after "changing a data file" "Packing" idle
  listing | grep -q '^EXTRA.TXT  *23 ' || { listing; fail "the entry did not change"; }
  cp "$game/art8/tiles.bmp" "$game/art8/more.bmp"
  after "adding a bitmap" "Converting more,Packing" idle
  listing | grep -q '^MORE.VIF ' || { listing; fail "the added bitmap's picture is missing"; }

  # CMake's Makefile generator (3.25) merges each new dependency file into
  # the rules it keeps instead of replacing them, so a deleted input stays
  # listed and the archive is packed again at every build; Ninja takes the
  # new file whole.
  idle=
  [ "$generator" = Ninja ] && idle=idle
  rm "$game/data/extra.txt"
  after "deleting a data file" "Packing" $idle
  listing | grep -q EXTRA.TXT && { listing; fail "the deleted entry is still there"; }
  rm "$game/art8/more.bmp"
  after "deleting a bitmap" "Packing" $idle
  listing | grep -q MORE.VIF && { listing; fail "the deleted bitmap's picture is still there"; }
  echo "ok: $generator"
done
