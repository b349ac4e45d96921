#!/bin/sh
# After a kit tool's run in an action: every file its dependency file says
# it read must be one the rule declared, or the action fails naming it (an
# undeclared input would make the cache give the wrong bytes).
#
#   check_depfile.sh DEPFILE DECLARED
#
# DECLARED holds the declared inputs' paths, a line each. The names are the
# paths the rule gave the tool, which hold no blank.
set -eu
depfile=$1
declared=$2
# The first rule's prerequisites: after its targets, up to the first empty
# line, with the continued lines joined.
prerequisites=$(awk 'BEGIN { RS = "" } NR == 1 { gsub(/\\\n/, " "); sub(/^[^:]*:/, ""); print; exit }' "$depfile")
status=0
for file in $prerequisites; do
  file=$(printf '%s' "$file" | sed 's/\$\$/$/g')
  if ! grep -Fxq -- "$file" "$declared"; then
    echo "ERROR: the tool read $file, which the rule does not declare as an input; add it to the rule" >&2
    status=1
  fi
done
exit $status
