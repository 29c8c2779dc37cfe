#pragma once
// A sanitised scene as a generator shader: a WGSL `shade` function that draws the background,
// then the parts back to front as anti-aliased signed-distance shapes, moves the figure by the
// scene's motion, swings limbs, tails, ears and wings by their roles and can repeat the figure
// as a swarm. Knob A sets the animation speed, knob B the figure size, the beat drives a kick.
// Deterministic: the same scene always gives the same text.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/composition.h"
#include "model/scene.h"

namespace kv::ai {

// The WGSL text of a scene that parse_scene_reply (or sanitize_scene) accepted: lines ending
// in a line feed. The only free text it carries, the name in its first comment, is written
// with printable ASCII alone, so it cannot end that comment.
std::string scene_to_wgsl(const Scene& scene);

// The clip's shader: the scene's name, the description as typed, the scene's code and the
// knob labels "Speed" and "Size".
CustomShader scene_custom_shader(const Scene& scene, std::string_view description);

// "0.5000", "-0.1200": four digits after the point.
std::string wgsl_float(float value);
// "vec2<f32>(0.5000, -0.1200)".
std::string wgsl_vec2(float x, float y);
// The values 0..15 of the hexadecimal digits of `text`, in order; other characters are skipped.
std::vector<std::uint8_t> hex_digit_values(std::string_view text);
// A part's colour: "#rgb", "#rrggbb", "#rrggbbaa" (alpha ignored) or a colour name; grey for
// anything else.
std::array<float, 3> scene_colour(std::string_view text);

}  // namespace kv::ai
