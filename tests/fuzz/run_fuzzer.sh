#!/bin/sh
# Runs one libFuzzer harness: run_fuzzer.sh HARNESS CORPUS WORKDIR SECONDS
# New inputs go to WORKDIR/corpus (the committed corpus is only read), the
# whole output to WORKDIR/log, and an input that crashes, hangs over a
# second, leaks or runs out of memory to WORKDIR/ under a name beginning
# with crash-, timeout-, leak- or oom-; keep it in the committed corpus
# (as regress-*) once the fault is fixed.
set -eu
# The harnesses work in a scratch directory of their own, so every path
# given to them is made absolute first.
seconds=$4
mkdir -p "$3/corpus"
harness=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
corpus=$(cd "$2" && pwd)
work=$(cd "$3" && pwd)
# The progress lines (one per new input) go to the log only; the report of
# a finding and the final figures are printed.
status=0
"$harness" -max_total_time="$seconds" -timeout=1 -rss_limit_mb=1024 \
  -malloc_limit_mb=256 -max_len=16384 -print_final_stats=1 \
  -artifact_prefix="$work/" "$work/corpus" "$corpus" >"$work/log" 2>&1 || status=$?
grep -v '^#[0-9]' "$work/log" || true
exit "$status"
