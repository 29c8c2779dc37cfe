#pragma once
// Readers and writers of the records inside the composition tree (folder-internal; other
// folders use Composition::to_json*, parse_composition_json and parse_scene_json).
#include <optional>
#include <string_view>
#include <vector>

#include "model/composition.h"
#include "model/json.h"

namespace kv {

// One effect-list member: its name, then the array of effects (form chosen by the writer).
void write_effects_json(json::Writer& w, std::string_view member, const std::vector<Effect>& effects);

std::vector<Effect> read_effects_json(json::Reader& r);
Effect read_effect_json(json::Reader& r);
CustomShader read_custom_shader_json(json::Reader& r);
TextClip read_text_clip_json(json::Reader& r);
IsfClip read_isf_clip_json(json::Reader& r);

// Variant name to variant, exact and case-sensitive; any other name fails with
// "unknown variant `{}`, expected one of ...".
Result<EffectKind> effect_kind_variant_index(std::string_view name);
Result<TextMotion> text_motion_variant_index(std::string_view name);
Result<LineAdvance::Kind> line_advance_variant_index(std::string_view name);
// Member name to TextClip field; none for a name that readers skip.
std::optional<std::size_t> text_clip_field_index(std::string_view name);

}  // namespace kv
