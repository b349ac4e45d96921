#!/bin/sh
# The kit's files read in DOS itself (archives, help and language files,
# pictures, resource containers): a DOS reader written from the formats
# alone (examples/dos/reader.c, built with bcc) runs under DOSBox on the
# example project's outputs and on a larger generated project, copied into a
# DOS directory under 8.3 names, and what it writes must be what kmt says
# about the same files. Then a DOS program with an archive behind its image
# (examples/dos/exearc.asm, nasm), the archive appended by vfsmake, must
# still load and find the archive where the kit put it, for an image that
# ends on a page boundary and one that does not.
#
#   check_dos.sh BINDIR EXAMPLEDIR SOURCEDIR
#
# Skipped (77) with the reason when DOSBox, bcc or nasm is missing or DOSBox
# cannot start here.
set -eu
bin=$(cd "$1" && pwd)
example=$(cd "$2" && pwd)
src=$(cd "$3" && pwd)
for tool in dosbox bcc nasm; do
  command -v $tool >/dev/null 2>&1 || { echo "no $tool (apt-get install dosbox bcc elks-libc nasm): skipped"; exit 77; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*"; exit 1; }
cat >"$work/dosbox.conf" <<'CONF'
[sdl]
output=surface
[mixer]
nosound=true
[cpu]
cycles=max
[dosbox]
memsize=16
CONF
# Runs one DOS command line in DIR; DOSBox passes no exit code back, so the
# program's output file is what tells.
dos() {
  SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout 120 dosbox -conf "$work/dosbox.conf" \
    -c "mount c \"$1\"" -c "c:" -c "$2" -c "exit" >"$work/dosbox.log" 2>&1
}
probe="$work/probe"
mkdir "$probe"
dos "$probe" "echo ok > OK.TXT" || true
[ -f "$probe/OK.TXT" ] || { echo "DOSBox cannot start here: skipped"; tail -5 "$work/dosbox.log"; exit 77; }

bcc -Md -o "$work/READER.COM" "$src/examples/dos/reader.c" || fail "bcc"

# What the reader must write, from kmt's words: info's line for each file,
# with an archive's entries (kmt ls -l) before it and kmt test's summary
# after, each record and message line counted, and a picture's pixel sum.
expect() {
  for f in "$@"; do
    case $f in
      *.VFS)
        "$bin/kmt" ls -l "$f" | awk '{ print $5, $1, $4 }'
        "$bin/kmt" info "$f"
        "$bin/kmt" test "$f" | tail -n 1 ;;
      *.RIF)
        "$bin/kmt" ls -l "$f" |
          awk '{ if ($3 == "hidden") print $5, $1, $2, $4, "hidden"; else print $4, $1, $2, $3 }'
        "$bin/kmt" info "$f" ;;
      *.VIF)
        "$bin/kmt" info "$f"
        head=$(od -An -c -j 3 -N 1 "$f" | tr -d ' ')
        skip=14; trail=4
        [ "$head" = 2 ] && { skip=18; trail=0; }
        size=$(wc -c <"$f")
        sum=$(od -An -v -tu1 -j $skip -N $((size - skip - trail)) "$f" |
              awk '{ for (i = 1; i <= NF; i++) s += $i } END { print s % 65536 }')
        echo "pixels: sum $sum" ;;
      *)
        "$bin/kmt" info "$f" ;;
    esac
  done
}
# The reader's own detail lines are kept out of the comparison but counted.
check() {  # DIR FILE...
  dir=$1; shift
  cp "$work/READER.COM" "$dir/"
  rm -f "$dir/OUT.TXT"
  dos "$dir" "READER.COM OUT.TXT $*"
  [ -s "$dir/OUT.TXT" ] || { tail -5 "$work/dosbox.log"; fail "the reader wrote nothing in $dir"; }
  (cd "$dir" && expect "$@") >"$work/expected"
  grep -v -E '^(record|message) ' "$dir/OUT.TXT" >"$work/said" || true
  # Agreeing is not enough: every archive's check values must match its data.
  if grep -q ' entr[a-z]*, errors found$' "$work/said"; then
    cat "$work/said"
    fail "the DOS reader finds check values that do not match in $dir"
  fi
  if ! cmp -s "$work/expected" "$work/said"; then
    diff "$work/expected" "$work/said" || true
    fail "the DOS reader and kmt disagree in $dir"
  fi
  (cd "$dir" && for f in "$@"; do
    case $f in
      *.HLP) n=$("$bin/kmt" info "$f" | sed -n 's/.* \([0-9]*\) records*$/\1/p'); what=record ;;
      *.LAN) n=$("$bin/kmt" info "$f" | sed -n 's/.* \([0-9]*\) messages*$/\1/p'); what=message ;;
      *) continue ;;
    esac
    echo "$what $n"
  done) >"$work/counts"
  while read -r what n; do
    got=$(grep -c "^$what " "$dir/OUT.TXT" || true)
    [ "$got" -ge "$n" ] || fail "$got $what lines in $dir, kmt counts $n"
  done <"$work/counts"
  echo "ok: $(grep -c . "$work/expected") lines as kmt says them, in $dir"
}

# The example project's outputs, under 8.3 names.
d="$work/example"
mkdir "$d"
cp "$example/GAME.VFS" "$d/GAME.VFS"
cp "$example/GAME.RIF" "$d/GAME.RIF"
cp "$example/help/game.HLP" "$d/GAME.HLP"
cp "$example/lang/english.LAN" "$d/ENGLISH.LAN"
cp "$example/lang/deutsch.LAN" "$d/DEUTSCH.LAN"
for p in logo icons title tiles; do
  cp "$example/pictures/$p.VIF" "$d/$(echo $p | tr a-z A-Z).VIF"
done
check "$d" GAME.VFS GAME.RIF GAME.HLP ENGLISH.LAN DEUTSCH.LAN LOGO.VIF ICONS.VIF TITLE.VIF TILES.VIF

# A larger project: 300 files up to 70,000 bytes in a tree, 200 topics and
# notes, 1,000 messages.
g="$work/big"
mkdir -p "$g/tree/a/b" "$g/tree/c"
i=0
while [ $i -lt 300 ]; do
  case $((i % 3)) in 0) sub=. ;; 1) sub=a/b ;; *) sub=c ;; esac
  head -c $(((i * 7919) % 70000)) /dev/urandom >"$g/tree/$sub/f$i.dat"
  i=$((i + 1))
done
i=0
while [ $i -lt 200 ]; do
  if [ $((i % 4)) = 3 ]; then printf '.NOTE N%d\r\nA note %d.\r\n.END\r\n' $i $i; else
    printf '.TOPIC T%d\r\n.TITLE Topic %d\r\nSee {T%d} and {N%d}.\r\n.END\r\n' $i $i $(((i / 4) * 4)) $(((i / 4) * 4 + 3)); fi
  i=$((i + 1))
done >"$g/big.txt"
i=0
while [ $i -lt 1000 ]; do printf 'Msg%d,Message number %d\r\n' $i $i; i=$((i + 1)); done >"$g/big.lan.txt"
(cd "$g" && "$bin/QUILL" big >/dev/null && "$bin/PHRAC" big.lan.txt BIG.LAN bigunit >/dev/null &&
  cd tree && "$bin/vfsmake" ../big >/dev/null) || fail "the kit on the larger project"
mv "$g/big.HLP" "$g/BIG.HLP"
check "$g" BIG.VFS BIG.HLP BIG.LAN

# An archive behind a DOS program's image.
for image in 700 1024; do
  e="$work/exe$image"
  mkdir -p "$e/tree"
  printf 'alpha\r\n' >"$e/tree/alpha.txt"
  printf 'beta\r\n' >"$e/tree/beta.txt"
  nasm -f bin -DIMAGE=$image -o "$e/GAME.EXE" "$src/examples/dos/exearc.asm" || fail "nasm"
  printf 'VFS\032\001\000\000\000' >>"$e/GAME.EXE"  # an empty archive for vfsmake to append to
  (cd "$e/tree" && "$bin/vfsmake" ../GAME.EXE >/dev/null) || fail "vfsmake GAME.EXE"
  "$bin/kmt" info "$e/GAME.EXE" | grep -q "behind an executable image" || fail "kmt: no archive behind the image"
  first=$("$bin/kmt" ls "$e/GAME.EXE" | head -n 1)
  dos "$e" "GAME.EXE"
  [ -f "$e/OUT.TXT" ] || { tail -5 "$work/dosbox.log"; fail "GAME.EXE ($image-byte image) did not run"; }
  [ "$(tr -d '\r' <"$e/OUT.TXT")" = "first entry: $first" ] ||
    fail "GAME.EXE ($image-byte image) found: $(cat "$e/OUT.TXT")"
  echo "ok: a $image-byte image finds its archive, first entry $first"
done
