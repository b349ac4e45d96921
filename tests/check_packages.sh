#!/bin/sh
# Installs the kit into a temporary prefix, builds its .tar.gz and .deb, and
# checks what a user gets: lower-case commands with the capitals as links,
# compressed manual pages under both names, the licence, a changelog and
# the completion; every program's usage line run from the unpacked .deb;
# and, when lintian is installed, no error from Debian's package checker.
set -eu
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

cmake --install "$build" --prefix "$work/prefix" >/dev/null
check_tree() {  # root of an installed tree (prefix or /usr)
  for p in quill picvert phrac vfsmake vfsdump sighex; do
    [ -x "$1/bin/$p" ] && [ ! -L "$1/bin/$p" ] || fail "not installed as a program: $p"
  done
  for p in QUILL PICVERT PHRAC; do
    [ -L "$1/bin/$p" ] || fail "no link $p"
  done
  for page in man1/quill.1 man1/QUILL.1 man1/picvert.1 man1/PICVERT.1 man1/phrac.1 man1/PHRAC.1 \
              man1/vfsmake.1 man1/vfsdump.1 man1/sighex.1 man5/vfs.5 man5/vif.5 \
              man5/quill-hlp.5 man5/phrac-lan.5 man5/rif.5; do
    gzip -t "$1/share/man/$page.gz" 2>/dev/null || fail "manual page $page.gz"
  done
  [ -s "$1/share/doc/kmtkit/copyright" ] || fail "no copyright file"
  gzip -t "$1/share/doc/kmtkit/changelog.gz" || fail "no changelog"
  [ -s "$1/share/bash-completion/completions/quill" ] || fail "no completion"
}
check_tree "$work/prefix"

(cd "$build" && cpack -G "TGZ;DEB" -B "$work/pkg" >/dev/null)
ls "$work/pkg"/*.tar.gz >/dev/null
command -v dpkg >/dev/null 2>&1 || { echo "no dpkg: .deb not unpacked"; exit 0; }
deb=$(ls "$work/pkg"/*.deb)
dpkg -x "$deb" "$work/root"
check_tree "$work/root/usr"
if command -v file >/dev/null 2>&1; then
  file -L "$work/root/usr/bin/quill" | grep -q 'not stripped' && fail "programs not stripped"
fi
dpkg-deb -f "$deb" Depends | grep -q 'libc6 (>=' || fail "Depends without versions"
# The C++ runtime is linked into the programs: only the C library is shared.
if command -v readelf >/dev/null 2>&1 && [ "${KIT_STATIC_RUNTIME:-ON}" = ON ]; then
  for p in quill picvert phrac vfsmake vfsdump sighex; do
    readelf -d "$work/root/usr/bin/$p" | grep NEEDED | grep -q 'libstdc++\|libgcc_s' &&
      fail "$p needs the shared C++ runtime"
  done
fi
bin="$work/root/usr/bin"
expect() {  # program, expected exit code, text the output must hold
  set +e
  out=$(cd "$work" && echo | "$bin/$1" 2>&1)
  code=$?
  set -e
  [ "$code" -eq "$2" ] || fail "$1: exit code $code, expected $2"
  case "$out" in *"$3"*) ;; *) fail "$1: output lacks '$3': $out" ;; esac
}
expect quill 1 "Usage : QUILL helptext[.TXT] [options]"
expect QUILL 1 "Usage : QUILL helptext[.TXT] [options]"
expect picvert 1 "Usage: PICVERT filespec version"
expect phrac 1 "Usage: PHRAC infile outfile pasfile"
expect vfsmake 1 "Usage : VFSMAKE filename[.VFS]"
expect vfsdump 1 "Usage : VFSDUMP filename[.VFS]"
expect sighex 0 "Enter chars (* for EOF) : 00000000"
if [ -e "$work/prefix/bin/kmt" ]; then
  [ -x "$bin/kmt" ] || fail "kmt is not in the .deb"
  "$bin/kmt" --version | grep -q "KMT build kit" || fail "kmt --version from the .deb"
  gzip -t "$work/root/usr/share/man/man1/kmt.1.gz" || fail "no manual page for kmt"
fi
# The extended description's lines begin with one blank, as apt show prints them.
dpkg-deb -f "$deb" Description | tail -n +2 | grep -q '^  ' && fail "the description is indented twice"
if command -v lintian >/dev/null 2>&1; then
  lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>&1 ||
    { cat "$work/lintian.txt"; fail "lintian reports errors"; }
  cat "$work/lintian.txt"
else
  echo "no lintian: the .deb was not checked"
fi
echo "installed, packed and run from the .deb"
