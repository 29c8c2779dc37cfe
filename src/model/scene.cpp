/*
 * Turns JSON text into a Scene by descending through one shared Reader: the scene's reader calls
 * the parts reader, which calls the part reader for each element. Each record callback gets a
 * field's index in record_fields.h and reads that field's value from the Reader. A json::Error
 * passes through these levels uncaught until parse_scene_json turns it into a failed Result.
 */
#include "model/scene.h"

#include "model/json.h"
#include "model/record_fields.h"

namespace kv {


Part Part::read_json(json::Reader& r) {
  Part part;
  // Same order as names 2 to 6 of kPart: index 4, "w", picks numbers[2].
  float* numbers[] = {&part.x, &part.y, &part.w, &part.h, &part.r};
  r.read_record(fields::kPart.name, fields::kPart.names, fields::kPart.required, [&](std::size_t i) {
    switch (i) {
      case 0: part.shape = r.read_string(); break;
      case 1: part.role = r.read_string(); break;
      case 2:
      case 3:
      case 4:
      case 5:
      case 6: *numbers[i - 2] = r.read_f32(); break;  // the sanitiser settles infinities
      case 7: {
        std::vector<std::array<float, 2>> points;
        r.read_seq("a sequence", [&](json::Reader& rr) { points.push_back(rr.read_f32_array<2>(0.0f)); });
        part.points = std::move(points);
        break;
      }
      case 8: part.from = r.read_f32_array<2>(0.0f); break;
      case 9: part.to = r.read_f32_array<2>(0.0f); break;
      case 10: part.width = r.read_f32(); break;
      default: part.color = r.read_string(); break;
    }
  });
  return part;
}

std::vector<Part> read_scene_parts_json(json::Reader& r) {
  std::vector<Part> parts;
  r.read_seq("a sequence", [&](json::Reader& rr) { parts.push_back(Part::read_json(rr)); });
  return parts;
}

Scene Scene::read_json(json::Reader& r) {
  Scene scene;
  r.read_record(fields::kScene.name, fields::kScene.names, fields::kScene.required, [&](std::size_t i) {
    switch (i) {
      case 0: scene.name = r.read_string(); break;
      case 1: scene.background = r.read_string(); break;
      case 2: scene.motion = r.read_string(); break;
      case 3: scene.copies = r.read_u32(); break;
      default: scene.parts = read_scene_parts_json(r); break;
    }
  });
  return scene;
}

Result<Scene> parse_scene_json(std::string_view text) {
  // Declared outside the try because the handler still needs the reader to describe the error.
  json::Reader r(text);
  try {
    Scene scene = Scene::read_json(r);
    r.end();
    return scene;
  } catch (const json::Error& e) {
    return fail(r.describe(e));
  }
}

}  // namespace kv
