#pragma once
// Settings-text form of the composition and of everything it holds: layers, transforms,
// clips with their sources and playback, text and ISF clips, effects and custom shaders.
#include <string>
#include <string_view>

#include "model/composition.h"
#include "platform/result.h"

namespace kv::settings {

// The stored show (key "composition"). Reading never clamps: the caller runs
// sanitize_composition afterwards. A layer read back plays no column. Writing fails for a
// value nested more than 128 levels deep (a very long shader version chain) or a media path
// that is not valid Unicode ("path contains invalid UTF-8 characters").
Result<Composition> decode_composition_setting(std::string_view text);
Result<std::string> encode_composition_setting(const Composition& composition);

// The records inside it, each as one whole text.
Result<std::string> encode_layer(const Layer& layer);
Result<Clip> decode_clip(std::string_view text);
Result<std::string> encode_clip(const Clip& clip);
Result<Effect> decode_effect(std::string_view text);
Result<std::string> encode_effect(const Effect& effect);

}  // namespace kv::settings
