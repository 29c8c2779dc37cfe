#pragma once
// Shared inside the engine folder only.
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "engine/engine.h"

namespace kv::engine_detail {

// Uniforms of the passes that only move pictures around (transition mix, preview, master):
// p = (0, 0, 1, 0), color = 1, xf = (0, 0, 1, 0), xf2 = (1, 1, 0, 0).
inline Uniforms plain_uniforms(float time, float beat, float amount, float mode, float width, float height) {
  Uniforms u;
  u.a = {time, beat, amount, mode};
  u.b = {width, height, 1.0f, 1.0f};
  u.p = {0.0f, 0.0f, 1.0f, 0.0f};
  u.color = {1.0f, 1.0f, 1.0f, 1.0f};
  u.xf = {0.0f, 0.0f, 1.0f, 0.0f};
  u.xf2 = {1.0f, 1.0f, 0.0f, 0.0f};
  return u;
}

// The layer transform: xf, xf2 and xf3.
inline void set_transform(Uniforms& u, const Transform& t, float y, float scale) {
  u.xf = {t.x, y, scale, t.rotation * kDegreesToRadians};
  u.xf2 = {t.width, t.height, t.crop_left, t.crop_right};
  u.xf3 = {t.crop_top, t.crop_bottom, 0.0f, 0.0f};
}

// The first min(n, 32) values, packed into the eight ISF vectors.
inline void set_isf_values(Uniforms& u, const std::vector<float>& values) {
  for (size_t i = 0; i < values.size() && i < 32; ++i) u.isf[i / 4][i % 4] = values[i];
}

// The fraction of a beat count in 0..1 (also before the anchor, where the count is negative).
inline double beat_fraction(double beats) { return beats - std::floor(beats); }

// The time a clip is drawn at: its running time, or for a Beats(n) clip the position in its
// n-beat loop, locked to the clock.
inline double drawn_clip_time(const Clip& clip, double running, double beat, float bpm1) {
  if (clip.playback.mode.kind != LoopMode::Kind::Beats) return running;
  double n = std::max<double>(clip.playback.mode.beats, 1.0);
  return clip.speed * (n * 60.0 / bpm1) * beat_fraction(beat / n);
}

// The size of text-page pictures: the composition's height clamped to 90..1080, the width by
// its aspect ratio.
inline std::pair<uint32_t, uint32_t> page_size(uint32_t width, uint32_t height) {
  uint32_t h = std::clamp<uint32_t>(height, 90, 1080);
  double w = std::round(double(h) * width / std::max<uint32_t>(height, 1));
  return {std::max<uint32_t>(uint32_t(w), 1), h};
}

}  // namespace kv::engine_detail
