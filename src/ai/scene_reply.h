#pragma once
// The model's scene reply: the JSON object taken out of free text, read into a Scene and
// sanitised, so that the WGSL compiler can rely on known words, bounded numbers and a bounded
// number of parts. Every failure is one English sentence that goes back to the model.
#include <cstdint>
#include <string>
#include <string_view>

#include "model/scene.h"
#include "platform/result.h"

namespace kv::ai {

inline constexpr std::size_t kMaxSceneParts = 24;
inline constexpr std::size_t kMinSceneParts = 2;
inline constexpr std::uint32_t kMaxSceneCopies = 16;
inline constexpr std::size_t kMaxSceneNameChars = 40;

// The object between the reply's first "{" and its last "}", read (with trailing commas
// repaired when the first reading fails) and sanitised. Pure.
Result<Scene> parse_scene_reply(std::string_view reply);

// Drops every comma that only white space separates from a following "}" or "]". Blind to JSON
// strings.
std::string strip_trailing_commas(std::string_view text);

// Clamps and normalises a scene that was read; fails on too few parts or a shape it cannot draw.
Result<Scene> sanitize_scene(Scene scene);

}  // namespace kv::ai
