#pragma once
// A scene: an animated drawing of flat shapes that the AI agent describes as JSON and that is
// compiled to WGSL. The model holds the record and its reader; the words, limits and the
// compiler belong to the AI content generation.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace kv {

namespace json {
class Reader;
}

// One shape of a scene.
struct Part {
  std::string shape;
  std::string role = "other";
  float x = 0.0f;
  float y = 0.0f;
  float w = 0.0f;
  float h = 0.0f;
  float r = 0.0f;
  std::vector<std::array<float, 2>> points;
  std::array<float, 2> from = {0.0f, 0.0f};
  std::array<float, 2> to = {0.0f, 0.0f};
  float width = 0.0f;
  std::string color = "#c0c0c0";

  // One part in object or array form (folder-internal reader).
  static Part read_json(json::Reader& r);
  friend bool operator==(const Part&, const Part&) = default;
};

struct Scene {
  std::string name = "Scene";
  std::string background = "dark";
  std::string motion = "bob";
  std::uint32_t copies = 1;
  std::vector<Part> parts;  // drawing order: later parts on top

  static Scene read_json(json::Reader& r);
  friend bool operator==(const Scene&, const Scene&) = default;
};

// The `parts` value: an array of parts.
std::vector<Part> read_scene_parts_json(json::Reader& r);

// Reads one scene from a whole JSON text; only whitespace may follow it. The message of a
// failure ends with " at line {} column {}".
Result<Scene> parse_scene_json(std::string_view text);

}  // namespace kv
