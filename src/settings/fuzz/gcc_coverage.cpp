// Coverage for libFuzzer from GCC's -fsanitize-coverage=trace-pc hooks. The libFuzzer engine
// of this system no longer takes those hooks itself, so each call is folded, AFL-style, into
// an edge counter in the engine's "extra counters" section, which it reads as coverage.
// This file itself is built without coverage hooks.
#include <cstddef>
#include <cstdint>

namespace {
constexpr std::size_t kCounterBits = 16;
thread_local std::uintptr_t previous_block = 0;
}  // namespace

extern "C" {

__attribute__((section("__libfuzzer_extra_counters"), used))
std::uint8_t kv_fuzz_edge_counters[std::size_t{1} << kCounterBits];

void __sanitizer_cov_trace_pc() {
  auto pc = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  std::uintptr_t block = (pc * 0x9E3779B97F4A7C15ull) >> (64 - kCounterBits);
  std::uint8_t& counter = kv_fuzz_edge_counters[block ^ previous_block];
  if (counter != 0xFF) ++counter;
  previous_block = block >> 1;
}

}  // extern "C"
