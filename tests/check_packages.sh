#!/bin/sh
# Installs the kit into a temporary prefix, builds its .tar.gz and .deb, and
# runs every program's usage line from the unpacked .deb.
set -eu
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
for p in QUILL PICVERT PHRAC vfsmake vfsdump sighex; do
  [ -x "$work/prefix/bin/$p" ] || { echo "not installed: $p"; exit 1; }
done
pages=$(ls "$work/prefix/share/man/man1" "$work/prefix/share/man/man5" | grep -c '\.[15]$')
[ "$pages" -eq 10 ] || { echo "expected 10 manual pages, found $pages"; exit 1; }

(cd "$build" && cpack -G "TGZ;DEB" -B "$work/pkg" >/dev/null)
ls "$work/pkg"/*.tar.gz >/dev/null
command -v dpkg >/dev/null 2>&1 || { echo "no dpkg: .deb not unpacked"; exit 0; }
dpkg -x "$work/pkg"/*.deb "$work/root"
bin="$work/root/usr/bin"
expect() {  # program, expected exit code, text the output must hold
  set +e
  out=$(cd "$work" && echo | "$bin/$1" 2>&1)
  code=$?
  set -e
  [ "$code" -eq "$2" ] || { echo "$1: exit code $code, expected $2"; exit 1; }
  case "$out" in *"$3"*) ;; *) echo "$1: output lacks '$3': $out"; exit 1 ;; esac
}
expect QUILL 1 "Usage : QUILL helptext[.TXT] [options]"
expect PICVERT 1 "Usage: PICVERT filespec version"
expect PHRAC 1 "Usage: PHRAC infile outfile pasfile"
expect vfsmake 1 "Usage : VFSMAKE filename[.VFS]"
expect vfsdump 1 "Usage : VFSDUMP filename[.VFS]"
expect sighex 0 "Enter chars (* for EOF) : 00000000"
echo "installed, packed and run from the .deb"
