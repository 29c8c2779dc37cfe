/*
 * Cuts the JSON out of a model's reply, reads it and forces the scene into the limits that the
 * shader writer counts on. parse_scene_reply is the way in: it finds the outer braces, calls
 * parse_scene_json, tries once more after strip_trailing_commas, and hands what it read to
 * sanitize_scene. Odd numbers and unknown words are replaced quietly; too few parts, an unknown
 * shape or an incomplete triangle are refused with a message.
 */
#include "ai/scene_reply.h"

#include <algorithm>
#include <cmath>
#include <string_view>

#include "model/text_utf8.h"
#include "platform/utf8.h"

namespace kv::ai {
namespace {

// A word added here also needs its branch in scene_wgsl.cpp; without one, a new background would
// be drawn as dark.
constexpr std::string_view kBackgrounds[] = {"sky", "dark", "grass", "night", "stage", "space", "sunset"};
constexpr std::string_view kMotions[] = {"bob", "walk", "spin", "pulse", "float", "still", "moonwalk"};

std::string trimmed_lower(std::string_view text) {
  std::string out(utf8::trim_white_space(text));
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

template <std::size_t N>
std::string word_or(std::string_view text, const std::string_view (&words)[N], std::string_view fallback) {
  std::string word = trimmed_lower(text);
  if (std::find(std::begin(words), std::end(words), word) != std::end(words)) return word;
  return std::string(fallback);
}

float coordinate(float value) { return std::isfinite(value) ? std::clamp(value, -1.5f, 1.5f) : 0.0f; }

// The sign is dropped before clamping, so -0.3 becomes 0.3, while 0 becomes 0.004.
float size(float value) { return std::isfinite(value) ? std::clamp(std::fabs(value), 0.004f, 1.2f) : 0.05f; }

float stroke_width(float value) {
  // Written as a negation so that NaN takes this branch along with zero and negative widths.
  if (!(value > 0.0f)) return 0.02f;
  if (std::isinf(value)) return 0.05f;
  return std::clamp(value, 0.004f, 1.2f);
}

// "rect", "square" and "rectangle" draw as boxes, "oval" as an ellipse, "segment" as a line.
std::string canonical_shape(const std::string& shape) {
  if (shape == "rect" || shape == "square" || shape == "rectangle") return "box";
  if (shape == "oval") return "ellipse";
  if (shape == "segment") return "line";
  return shape;
}

bool drawable(std::string_view shape) {
  return shape == "circle" || shape == "ellipse" || shape == "box" || shape == "triangle" || shape == "line";
}

}  // namespace

std::string strip_trailing_commas(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool holding = false;
  std::string held_space;
  std::size_t pos = 0;
  while (pos < text.size()) {
    char32_t code = 0;
    std::size_t length = 1;
    const bool decoded = platform::decode_utf8(text, pos, code, length);
    const std::string_view piece = text.substr(pos, length);
    pos += length;
    if (!holding) {
      if (piece == ",") {
        holding = true;
        held_space.clear();
      } else {
        out += piece;
      }
      continue;
    }
    if (decoded && utf8::is_white_space(code)) {
      held_space += piece;
      continue;
    }
    // Only now is the held comma decided. In "[1, , ]" the second comma arrives here and is
    // written at once instead of being held, so both stay.
    if (piece != "}" && piece != "]") out += ',';
    out += held_space;
    out += piece;
    holding = false;
  }
  if (holding) {
    out += ',';
    out += held_space;
  }
  return out;
}

Result<Scene> sanitize_scene(Scene scene) {
  if (scene.parts.size() < kMinSceneParts) return fail("A scene needs at least 2 parts.");
  // Parts run back to front, so the ones cut off are those drawn on top; they are not checked
  // either.
  if (scene.parts.size() > kMaxSceneParts) scene.parts.resize(kMaxSceneParts);
  scene.copies = std::clamp<std::uint32_t>(scene.copies, 1, kMaxSceneCopies);
  scene.background = word_or(scene.background, kBackgrounds, "dark");
  scene.motion = word_or(scene.motion, kMotions, "bob");
  std::string_view name = utf8::trim_white_space(scene.name);
  // The view points into scene.name, and the new string is built before the old one is
  // overwritten.
  scene.name = name.empty() ? std::string("Scene") : std::string(utf8::prefix_chars(name, kMaxSceneNameChars));

  for (Part& part : scene.parts) {
    // Lower case must come before the alias and shape checks, and the messages quote it too.
    part.shape = trimmed_lower(part.shape);
    part.role = trimmed_lower(part.role);
    part.x = coordinate(part.x);
    part.y = coordinate(part.y);
    part.w = size(part.w);
    part.h = size(part.h);
    part.r = size(part.r);
    part.width = stroke_width(part.width);
    for (auto& point : part.points) {
      for (float& v : point) v = coordinate(v);
    }
    for (float& v : part.from) v = coordinate(v);
    for (float& v : part.to) v = coordinate(v);
    part.shape = canonical_shape(part.shape);
    if (part.shape == "triangle" && part.points.size() < 3) {
      return fail("A triangle part (" + part.role + ") needs three points.");
    }
    if (!drawable(part.shape)) {
      return fail("Unknown shape \"" + part.shape + "\": use circle, ellipse, box, triangle or line.");
    }
  }
  return scene;
}

Result<Scene> parse_scene_reply(std::string_view reply) {
  const std::size_t open = reply.find('{');
  if (open == std::string_view::npos) return fail("Reply had no JSON object.");
  const std::size_t close = reply.rfind('}');
  if (close == std::string_view::npos) return fail("Reply had no closing brace.");
  if (close < open) return fail("Reply had no JSON object.");
  const std::string_view candidate = reply.substr(open, close - open + 1);

  Result<Scene> read = parse_scene_json(candidate);
  if (!read) {
    // Repair is tried only after a failure, because it would also change a ", ]" inside a quoted
    // text.
    Result<Scene> repaired = parse_scene_json(strip_trailing_commas(candidate));
    // The first error is reported, since it describes the text the model wrote.
    if (!repaired) return fail("JSON did not parse: " + read.error());
    read = std::move(repaired);
  }
  return sanitize_scene(std::move(*read));
}

}  // namespace kv::ai
