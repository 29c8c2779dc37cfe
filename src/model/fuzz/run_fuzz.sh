#!/bin/sh
# Builds the composition reader fuzzer with clang and libFuzzer and runs it for a bounded time.
# Usage: run_fuzz.sh <build folder> <model source folder> <seconds>
# Exits 77 (skipped) when clang or libFuzzer is not installed.
set -eu
out="$1"
src="$2"
seconds="$3"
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

binary="$out/composition_json_fuzzer"
sources="$src/composition.cpp $src/composition_json.cpp $src/json.cpp $src/scene.cpp $src/text_utf8.cpp $src/../platform/utf8.cpp $src/fuzz/composition_json_fuzzer.cpp"
rebuild=no
[ -x "$binary" ] || rebuild=yes
for f in $sources "$src"/*.h "$src"/../platform/utf8.h "$src"/fuzz/shim/platform/result.h; do
  [ "$f" -nt "$binary" ] && rebuild=yes
done
if [ "$rebuild" = yes ]; then
  echo "building $binary"
  # shellcheck disable=SC2086
  "$cxx" -std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$src/fuzz/shim" -I"$src/.." $sources -o "$binary"
fi

corpus="$out/corpus"
rm -rf "$corpus"
mkdir -p "$corpus"
cp "$src"/fuzz/seeds/* "$corpus"/
cd "$out"
status=0
"$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
  -print_final_stats=1 "$corpus" >"$out/fuzz.log" 2>&1 || status=$?
grep -v '# Uses:' "$out/fuzz.log" | tail -n 30
exit "$status"
