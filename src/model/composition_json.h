#pragma once
// Readers and writers of the records inside the composition tree (folder-internal; other
// folders use Composition::to_json*, parse_composition_json and parse_scene_json).
#include <string_view>
#include <vector>

#include "model/composition.h"
#include "model/json.h"

namespace kv {

// One effect-list member: its name, then the array of effects (form chosen by the writer).
void write_effects_json(json::Writer& w, std::string_view member, const std::vector<Effect>& effects);
// One custom shader object with up to CustomShader::kMaxPreviousVersions earlier versions.
void write_custom_shader_json(json::Writer& w, const CustomShader& shader);

std::vector<Effect> read_effects_json(json::Reader& r);
Effect read_effect_json(json::Reader& r);
CustomShader read_custom_shader_json(json::Reader& r);
TextClip read_text_clip_json(json::Reader& r);
IsfClip read_isf_clip_json(json::Reader& r);

}  // namespace kv
