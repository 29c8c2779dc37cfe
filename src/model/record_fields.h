#pragma once
// The field and variant names of the model's records, in declaration order, and the texts by
// which readers of any format name the types in messages. Shared by the JSON form and the
// settings text, so both read and write the same names.
#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace kv::fields {

// A record's fields: names in declaration order, and whether an absent field is an error.
template <std::size_t N>
struct Record {
  std::string_view name;         // "Composition": messages say "struct Composition"
  std::array<std::string_view, N> names;
  std::array<bool, N> required;  // false: an absent field takes its default
};

inline constexpr Record<10> kComposition = {
    "Composition",
    {"name", "width", "height", "columns", "layers", "bpm", "master_opacity", "master_effects", "next_layer_id",
     "crossfader"},
    {true, true, true, true, true, true, true, true, true, false}};
inline constexpr Record<11> kLayer = {
    "Layer",
    {"id", "name", "clips", "opacity", "blend", "bypass", "solo", "transform", "effects", "transition_secs", "ab"},
    {true, true, true, true, true, true, true, true, true, false, false}};
inline constexpr Record<8> kClip = {
    "Clip",
    {"name", "source", "speed", "param_a", "param_b", "color", "effects", "playback"},
    {true, true, true, true, true, true, true, false}};
inline constexpr Record<10> kTransform = {
    "Transform",
    {"x", "y", "scale", "rotation", "width", "height", "crop_left", "crop_right", "crop_top", "crop_bottom"},
    {true, true, true, true, false, false, false, false, false, false}};
inline constexpr Record<4> kPlayback = {
    "Playback", {"mode", "in_point", "out_point", "reverse"}, {true, true, true, true}};
inline constexpr Record<6> kEffect = {
    "Effect", {"kind", "enabled", "amount", "param", "beat_sync", "custom"}, {true, true, true, true, true, false}};
inline constexpr Record<6> kCustomShader = {
    "CustomShader", {"name", "prompt", "code", "param_a", "param_b", "previous"}, {true, true, true, true, true, false}};
inline constexpr Record<9> kTextClip = {
    "TextClip",
    {"text", "font", "size", "align", "bold", "outline", "shadow", "motion", "advance"},
    {true, false, true, true, false, false, false, true, true}};
inline constexpr Record<2> kIsfClip = {"IsfClip", {"path", "values"}, {true, true}};
inline constexpr Record<5> kScene = {
    "Scene", {"name", "background", "motion", "copies", "parts"}, {false, false, false, false, true}};
inline constexpr Record<12> kPart = {
    "Part",
    {"shape", "role", "x", "y", "w", "h", "r", "points", "from", "to", "width", "color"},
    {true, false, false, false, false, false, false, false, false, false, false, false}};

// Variant names in declaration order (the index is the variant).
inline constexpr std::array<std::string_view, 8> kGenerator = {"Solid",   "Plasma", "Bars",   "Tunnel",
                                                               "Checker", "Noise",  "Strobe", "Gradient"};
inline constexpr std::array<std::string_view, 8> kBlendMode = {"Normal",  "Add",        "Multiply", "Screen",
                                                               "Overlay", "Difference", "Lighten",  "Darken"};
inline constexpr std::array<std::string_view, 30> kEffectKind = {
    "HueShift",  "Invert",   "Pixelate", "Kaleidoscope", "Mirror",     "RgbSplit",           "Posterize", "Wave",
    "ZoomRotate", "BrightnessContrast", "Edges", "Blur",  "Vignette",   "Tile",               "Colorize",  "Glitch",
    "Scanlines", "Twirl",    "Threshold", "Strobe",      "Bloom",      "Halftone",           "Grain",     "Sharpen",
    "Fisheye",   "RadialBlur", "Duotone", "Solarize",    "Shake",      "Emboss"};
inline constexpr std::array<std::string_view, 3> kTextAlign = {"Left", "Center", "Right"};
inline constexpr std::array<std::string_view, 5> kTextMotion = {"None", "Fade", "SlideUp", "Pop", "Wipe"};
inline constexpr std::array<std::string_view, 4> kLineAdvance = {"All", "Trigger", "Beats", "Seconds"};
inline constexpr std::array<bool, 4> kLineAdvancePayload = {false, false, true, true};
inline constexpr std::array<std::string_view, 4> kLoopMode = {"Loop", "Bounce", "Once", "Beats"};
inline constexpr std::array<bool, 4> kLoopModePayload = {false, false, false, true};
inline constexpr std::array<std::string_view, 2> kSide = {"A", "B"};
inline constexpr std::array<std::string_view, 6> kClipSource = {"Generator", "Shader", "Image", "Video", "Isf", "Text"};
inline constexpr std::array<bool, 6> kClipSourcePayload = {true, true, true, true, true, true};

// How messages name an enumeration ("enum BlendMode") and a variant name being read.
inline constexpr std::string_view kVariantIdentifier = "variant identifier";

// The index of `name` among `names`, exact and case-sensitive; otherwise the message
// "unknown variant `{name}`, expected ..." listing the names in order.
Result<std::size_t> variant_index(std::span<const std::string_view> names, std::string_view name);
// "`A` or `B`", or "one of `Normal`, `Add`, ...".
std::string expected_variants(std::span<const std::string_view> names);

// The field of `name` among a record's fields; none for any other name (which readers skip).
template <std::size_t N>
std::optional<std::size_t> field_index(const Record<N>& record, std::string_view name) {
  for (std::size_t i = 0; i < N; ++i) {
    if (record.names[i] == name) return i;
  }
  return std::nullopt;
}

}  // namespace kv::fields
