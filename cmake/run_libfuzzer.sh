#!/bin/sh
# Runs a libFuzzer binary for a bounded time from a fresh copy of its seeds.
# Usage: run_libfuzzer.sh <fuzzer binary> <seconds> <longest input> <seed folder>
# A crash, a time-out of one input or a sanitizer report fails the run.
set -eu
binary="$1"
seconds="$2"
max_len="$3"
seeds="$4"

out="$(dirname "$binary")"
corpus="$out/corpus-$(basename "$binary")"
rm -rf "$corpus"
mkdir -p "$corpus"
cp "$seeds"/* "$corpus"/
cd "$out"
status=0
"$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len" \
  -print_final_stats=1 "$corpus" >"$binary.log" 2>&1 || status=$?
grep -v '# Uses:' "$binary.log" | tail -n 30
rm -rf "$corpus"
exit "$status"
