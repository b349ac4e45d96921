#!/bin/bash
# The bash completions offer file names as whole words, blanks and all.
set -u
shopt -s extglob  # as bash-completion sets it
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
src=$1
cd "$dir"
touch 'a b.txt' 'a c.txt'
fail() { echo "FAIL: $*"; exit 1; }
for file in quill tools kmt; do
  # shellcheck disable=SC1090
  source "$src/packaging/$file.bash-completion"
done
check() {  # function, words...
  local fn=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  "$fn"
  [ "${#COMPREPLY[@]}" -eq 2 ] || fail "$fn $*: ${#COMPREPLY[@]} words: ${COMPREPLY[*]}"
  [ "${COMPREPLY[0]}" = 'a b.txt' ] || fail "$fn $*: first word '${COMPREPLY[0]}'"
}
check _kit_quill quill a
check _kit_tool vfsdump a
check _kit_kmt kmt info a
echo "completions keep blanks"
