#pragma once
// Remix: an instant variation of a clip (new knobs, colour, speed, effects and name) drawn from a
// small pseudo-random generator whose state the caller owns, so the same state always gives the
// same clip. The buttons seed a fresh state from the clock at each click.
#include <array>
#include <chrono>
#include <cstdint>
#include <vector>

#include "library/library.h"
#include "model/composition.h"

namespace kv {

// An effect kind that remix may add, with the range of amounts it gives it.
struct RemixEffect {
  EffectKind kind;
  float min_amount;
  float max_amount;
};
extern const std::array<RemixEffect, 20> REMIX_EFFECTS;

// A fresh state from the wall clock: nanoseconds since 1970 (wrapping; before 1970 counts as 0;
// 0 becomes 1), mixed with the 64-bit golden-ratio constant.
std::uint64_t remix_seed(std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// One xorshift64* step of the state.
struct RemixStep {
  std::uint64_t product = 0;  // the step's full 64-bit product
  float value = 0.0f;         // its top 24 bits as a number in [0, 1)
};
RemixStep remix_step(std::uint64_t& state);
// The value of one step.
float remix_next(std::uint64_t& state);

// A variation of `clip` (which is not changed): knobs, colour, speed, then (for generator, shader
// and ISF clips, or clips without effects) one or two fresh effects, then the name with a new
// "(remix k)" suffix in place of any earlier one.
Clip remix_clip(const Clip& clip, std::uint64_t& state);

// The built-in entries that are shaders, in table order.
std::vector<const LibraryEntry*> shader_entries();

// The remix of the clip of a random shader entry, continuing with the same state.
Clip remix_random_library_entry(std::uint64_t& state);

}  // namespace kv
