#!/bin/sh
# Builds the Windows .zip and checks what a user gets: the six programs, the
# manual pages as text with CR LF line ends, the README and the licence;
# programs that import no DLL but the system's own; and, run from the
# unpacked archive, every program's banner.
#
#   check_zip.sh BUILDDIR OBJDUMP   (RUN in the environment runs a program)
set -eu
build=$1
objdump=$2
RUN=${RUN-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

(cd "$build" && cpack -G ZIP -B "$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
zip=$(ls "$work"/out/*.zip)
mkdir "$work/unpacked"
(cd "$work/unpacked" && cmake -E tar xf "$zip")
top=$(ls "$work/unpacked")
root="$work/unpacked/$top"
programs="QUILL PICVERT PHRAC vfsmake vfsdump sighex"
[ -e "$root/kmt.exe" ] && programs="$programs kmt"
for p in $programs; do
  [ -s "$root/$p.exe" ] || fail "no $p.exe in $(basename "$zip")"
  # Only the system's DLLs: nothing to ship beside the program.
  dlls=$("$objdump" -p "$root/$p.exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'a-z' 'A-Z' |
         grep -v -E '^(KERNEL32|MSVCRT|SHELL32|USER32|ADVAPI32|API-MS-WIN-.*)\.DLL$' || true)
  [ -z "$dlls" ] || fail "$p.exe needs $dlls"
done
for f in README.md LICENSE man/QUILL.1.txt man/vfs.5.txt; do
  [ -s "$root/$f" ] || fail "no $f"
done
grep -q "$(printf '\r')\$" "$root/man/QUILL.1.txt" || fail "manual pages without CR LF"
# The manual texts describe what the archive holds: kmt's page with kmt only.
[ -e "$root/man/kmt.1.txt" ] && [ ! -e "$root/kmt.exe" ] && fail "kmt's manual page without kmt.exe"
grep -q "WINDOWS" "$root/man/QUILL.1.txt" || fail "the manual pages do not say where Windows differs"
if [ -n "$RUN" ]; then
  out=$(printf 'VFS*\n' | $RUN "$root/sighex.exe" 2>/dev/null)
  [ "$out" = "$(printf 'Enter chars (* for EOF) : 1A534656\r')" ] || fail "sighex from the zip: $out"
  for p in QUILL PICVERT PHRAC vfsmake vfsdump; do
    $RUN "$root/$p.exe" --version 2>/dev/null | grep -q "Version" || fail "$p.exe --version"
  done
  if [ -e "$root/kmt.exe" ]; then
    $RUN "$root/kmt.exe" --version 2>/dev/null | grep -q "KMT build kit" || fail "kmt.exe --version"
  fi
fi
echo "$(basename "$zip"): $(cd "$root" && find . -type f | wc -l) files"
