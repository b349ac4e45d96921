#!/bin/sh
# The installed CMake package driving a build: the example project of
# examples/cmake/ is configured against the kit installed from BUILDDIR,
# with Ninja and with Unix Makefiles, in a build directory whose path holds
# a dot and a space. A second build does nothing; touching the container
# rebuilds the help file alone; adding, changing and deleting a data file
# rebuilds the archive, and the entry appears, changes and disappears.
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
  cp -R "$src/examples/help" "$src/examples/lang" "$src/examples/data" "$game/"
  "$build/examples/make_example_data" "$game/input" >/dev/null
  out="$work/build dir.1/$generator"
  cmake -S "$src/examples/cmake" -B "$out" -G "$generator" \
    -DCMAKE_PREFIX_PATH="$prefix" -DGAME_SOURCES="$game" >"$work/configure.log" 2>&1 ||
    { cat "$work/configure.log"; fail "configure"; }
  run() { cmake --build "$out" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "$1"; }; }
  steps() { grep -c -E 'Compiling help|Compiling messages|Converting|Packing' "$work/build.log" || true; }
  has() { grep -q "$1" "$work/build.log"; }
  listing() { (cd "$out" && "$prefix/bin/vfsdump" GAME.VFS); }

  run "the first build"
  for f in help/game.HLP help/game.PAS lang/english.LAN lang/english.PAS lang/deutsch.LAN \
           lang/deutsch.PAS logo.VIF icons.VIF title.VIF tiles.VIF GAME.VFS; do
    [ -s "$out/$f" ] || fail "missing $f"
  done
  run "the second build"
  [ "$(steps)" = 0 ] || { cat "$work/build.log"; fail "a second build did work"; }

  sleep 1
  touch "$game/input/game.rif"
  run "after touching the container"
  has "Compiling help game" || { cat "$work/build.log"; fail "the help file was not rebuilt"; }
  [ "$(steps)" = 1 ] || { cat "$work/build.log"; fail "more than the help file was rebuilt"; }

  sleep 1
  printf 'new entry\r\n' >"$game/data/extra.txt"
  printf 'swap' >"$game/data/.extra.txt.swp"
  run "after adding a data file"
  has Packing || fail "the archive was not rebuilt for an added file"
  listing | grep -q '^EXTRA.TXT  *11 ' || { listing; fail "the added entry is missing"; }
  listing | grep -q 'SWP' && fail "an excluded file was packed"

  sleep 1
  printf 'changed entry, longer\r\n' >"$game/data/extra.txt"
  run "after changing a data file"
  has Packing || fail "the archive was not rebuilt for a changed file"
  listing | grep -q '^EXTRA.TXT  *23 ' || { listing; fail "the entry did not change"; }

  sleep 1
  rm "$game/data/extra.txt"
  run "after deleting a data file"
  has Packing || fail "the archive was not rebuilt for a deleted file"
  listing | grep -q EXTRA.TXT && { listing; fail "the deleted entry is still there"; }
  # CMake's Makefile generator (3.25) merges each new dependency file into
  # the rules it keeps instead of replacing them, so a deleted input stays
  # listed and the archive is packed again at every build; Ninja takes the
  # new file whole.
  if [ "$generator" = Ninja ]; then
    run "the build after"
    [ "$(steps)" = 0 ] || { cat "$work/build.log"; fail "the build after did work"; }
  fi
  echo "ok: $generator"
done
