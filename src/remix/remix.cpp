// The remix generator and the variation of a clip.
#include "remix/remix.h"

#include <cmath>
#include <string>
#include <string_view>

namespace kv {
namespace {

// Mixed into the clock value by remix_seed; the multiplier below scrambles the output of
// remix_step and does not enter the state.
constexpr std::uint64_t kGoldenRatio = 0x9E3779B97F4A7C15ull;
constexpr std::uint64_t kXorshiftMultiplier = 0x2545F4914F6CDD1Dull;
// Stops before the number, so that base_name finds a suffix whatever its k.
constexpr std::string_view kRemixSuffix = " (remix";
constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";

// HSV to RGB with h in 0..6.
Color hsv_colour(float h, float s, float v) {
  // The whole part picks one of six hue sectors and f is the place within it. With h 1.5, s 0.6
  // and v 0.9: sector 1, f 0.5, p 0.36, q 0.63, hence {0.63, 0.9, 0.36}.
  const float i = std::floor(h);
  const float f = h - i;
  const float p = v * (1.0f - s);
  const float q = v * (1.0f - f * s);
  const float t = v * (1.0f - (1.0f - f) * s);
  switch (static_cast<int>(i)) {
    case 0: return {v, t, p};
    case 1: return {q, v, p};
    case 2: return {p, v, t};
    case 3: return {p, q, v};
    case 4: return {t, p, v};
    default: return {v, p, q};
  }
}

// Generator, shader and ISF clips get fresh effects even when they have some; other kinds only
// when they have none, so effects set on a video or text clip survive.
bool effects_may_change(const Clip& clip) {
  switch (clip.source.kind()) {
    case ClipSource::Kind::Generator:
    case ClipSource::Kind::Shader:
    case ClipSource::Kind::Isf: return true;
    default: return clip.effects.empty();
  }
}

// Draws until `count` different kinds are in. A kind already taken costs one step and is drawn
// again, which ends because the table holds more than two kinds. The order of draws (count, then
// row, amount, param and beat sync per effect) is part of the result: changing it changes the clip
// a given state yields.
void draw_effects(Clip& clip, std::uint64_t& state) {
  clip.effects.clear();
  const std::size_t count = remix_next(state) < 0.35f ? 2 : 1;
  while (clip.effects.size() < count) {
    const RemixEffect& row = REMIX_EFFECTS[remix_step(state).product % REMIX_EFFECTS.size()];
    bool taken = false;
    for (const Effect& added : clip.effects) taken = taken || added.kind == row.kind;
    if (taken) continue;
    Effect effect;
    effect.kind = row.kind;
    effect.enabled = true;
    // Where both bounds are equal, as for Mirror, the amount is that bound, yet the step is still
    // taken.
    effect.amount = row.min_amount + remix_next(state) * (row.max_amount - row.min_amount);
    effect.param = remix_next(state);
    effect.beat_sync = remix_next(state) < 0.4f;
    effect.custom.reset();
    clip.effects.push_back(std::move(effect));
  }
}

// Cuts at the first suffix, dropping whatever follows it, then trims: " Neon  (remix 7) old"
// becomes "Neon". A name with nothing but white space left gives an empty string.
std::string base_name(const std::string& name) {
  std::string_view base = name;
  if (std::size_t suffix = base.find(kRemixSuffix); suffix != std::string_view::npos) base = base.substr(0, suffix);
  const std::size_t first = base.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) return {};
  const std::size_t last = base.find_last_not_of(kWhiteSpace);
  return std::string(base.substr(first, last - first + 1));
}

}  // namespace

// A row is picked by product modulo the table size, so moving or adding rows changes which clip a
// state gives.
const std::array<RemixEffect, 20> REMIX_EFFECTS = {{
    {EffectKind::HueShift, 0.1f, 0.6f},  {EffectKind::Kaleidoscope, 0.1f, 0.5f}, {EffectKind::Mirror, 1.0f, 1.0f},
    {EffectKind::RgbSplit, 0.1f, 0.4f},  {EffectKind::Wave, 0.1f, 0.4f},         {EffectKind::ZoomRotate, 0.0f, 0.15f},
    {EffectKind::Edges, 0.3f, 0.8f},     {EffectKind::Vignette, 0.3f, 0.7f},     {EffectKind::Tile, 1.0f, 1.0f},
    {EffectKind::Glitch, 0.1f, 0.4f},    {EffectKind::Scanlines, 0.2f, 0.5f},    {EffectKind::Twirl, 0.2f, 0.6f},
    {EffectKind::Bloom, 0.3f, 0.8f},     {EffectKind::Halftone, 0.5f, 1.0f},     {EffectKind::Grain, 0.2f, 0.5f},
    {EffectKind::Fisheye, 0.2f, 0.8f},   {EffectKind::RadialBlur, 0.2f, 0.6f},   {EffectKind::Duotone, 0.6f, 1.0f},
    {EffectKind::Solarize, 0.5f, 1.0f},  {EffectKind::Emboss, 0.4f, 0.9f},
}};

std::uint64_t remix_seed(std::chrono::system_clock::time_point now) {
  const auto since = now.time_since_epoch();
  std::uint64_t nanos = 0;
  if (since.count() > 0) {
    // Seconds times 10^9 plus the sub-second part, wrapping in 64 bits.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    const auto rest = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds);
    nanos = static_cast<std::uint64_t>(seconds.count()) * 1'000'000'000ull + static_cast<std::uint64_t>(rest.count());
  }
  if (nanos == 0) nanos = 1;
  return nanos ^ kGoldenRatio;
}

// Zero maps to zero under the shifts, so the caller must start from a nonzero state.
RemixStep remix_step(std::uint64_t& state) {
  std::uint64_t x = state;
  x ^= x >> 12;
  x ^= x << 25;
  x ^= x >> 27;
  state = x;
  RemixStep step;
  step.product = x * kXorshiftMultiplier;
  // 24 bits fit a float exactly, so the largest value is 16777215 / 16777216 and nothing rounds up
  // to 1.
  step.value = static_cast<float>(step.product >> 40) / 16777216.0f;
  return step;
}

float remix_next(std::uint64_t& state) { return remix_step(state).value; }

// Each draw that must keep its place has its own statement, since C++ leaves the order of
// evaluating function arguments open. Without effects a remix takes exactly eight steps.
Clip remix_clip(const Clip& clip, std::uint64_t& state) {
  Clip out = clip;
  out.param_a = remix_next(state);
  out.param_b = remix_next(state);
  const float h = 6.0f * remix_next(state);
  const float s = 0.55f + (1.0f - 0.55f) * remix_next(state);
  const float v = 0.85f + (1.0f - 0.85f) * remix_next(state);
  out.color = hsv_colour(h, s, v);
  const float slow_or_fast = remix_next(state);
  const float speed = remix_next(state);
  // Both numbers are drawn before the choice, so either branch uses the same count of steps. A
  // second draw of 0.4 gives 0.9 in the slow range or 1.6 in the fast one.
  out.speed = slow_or_fast < 0.5f ? 0.5f + speed : 1.0f + 1.5f * speed;
  if (effects_may_change(clip)) draw_effects(out, state);
  const std::uint64_t k = remix_step(state).product % 99 + 1;
  out.name = base_name(clip.name) + " (remix " + std::to_string(k) + ")";
  return out;
}

std::vector<const LibraryEntry*> shader_entries() {
  std::vector<const LibraryEntry*> pool;
  for (const LibraryEntry& entry : BUILTIN_LIBRARY) {
    if (entry.kind.tag == LibraryEntryKind::Tag::Shader) pool.push_back(&entry);
  }
  return pool;
}

Clip remix_random_library_entry(std::uint64_t& state) {
  const std::vector<const LibraryEntry*> pool = shader_entries();
  // A size of 1 avoids a modulo by zero when no shader exists; the step is still taken and a
  // default clip is remixed.
  const std::uint64_t size = pool.empty() ? 1 : pool.size();
  const std::size_t index = static_cast<std::size_t>(remix_step(state).product % size);
  const Clip clip = pool.empty() ? Clip{} : library_entry_clip(*pool[index]);
  return remix_clip(clip, state);
}

}  // namespace kv
