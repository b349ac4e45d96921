#!/bin/sh
# Runs one libFuzzer harness: run_fuzzer.sh HARNESS CORPUS WORKDIR SECONDS
# New inputs go to WORKDIR/corpus (the committed corpus is only read), and
# an input that crashes, hangs over a second or leaks is written to
# WORKDIR/ under a name beginning with crash-, timeout-, leak- or oom-;
# keep it in the committed corpus once the fault is fixed.
set -eu
# The harnesses work in a scratch directory of their own, so every path
# given to them is made absolute first.
seconds=$4
mkdir -p "$3/corpus"
harness=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
corpus=$(cd "$2" && pwd)
work=$(cd "$3" && pwd)
exec "$harness" -max_total_time="$seconds" -timeout=1 -rss_limit_mb=1024 \
  -malloc_limit_mb=256 -max_len=16384 -print_final_stats=1 \
  -artifact_prefix="$work/" "$work/corpus" "$corpus"
