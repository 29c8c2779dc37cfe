#!/bin/sh
# Builds a libFuzzer target with clang and runs it for a bounded time from a folder of seeds.
# Usage: run_libfuzzer.sh <build folder> <name> <seconds> <longest input> <seed folder> <clang arguments...>
# The clang arguments are the sources and include folders. Exits 77 (skipped) when clang or
# libFuzzer is not installed; a crash or a sanitizer report fails the run.
set -eu
out="$1"
name="$2"
seconds="$3"
max_len="$4"
seeds="$5"
shift 5
cxx="${KAVALEON_FUZZ_CXX:-clang++}"

if ! command -v "$cxx" >/dev/null 2>&1; then
  echo "skipped: $cxx not found"
  exit 77
fi
mkdir -p "$out"
probe="$out/probe.cpp"
printf '#include <cstdint>\n#include <cstddef>\nextern "C" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }\n' >"$probe"
if ! "$cxx" -fsanitize=fuzzer "$probe" -o "$out/probe" >/dev/null 2>&1; then
  echo "skipped: $cxx cannot link libFuzzer"
  exit 77
fi

binary="$out/$name"
echo "building $binary"
"$cxx" -std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined "$@" -o "$binary"

corpus="$out/corpus"
rm -rf "$corpus"
mkdir -p "$corpus"
cp "$seeds"/* "$corpus"/
cd "$out"
status=0
"$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len="$max_len" \
  -print_final_stats=1 "$corpus" >"$out/fuzz.log" 2>&1 || status=$?
grep -v '# Uses:' "$out/fuzz.log" | tail -n 30
exit "$status"
