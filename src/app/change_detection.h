#pragma once
// The two fingerprints of a composition: the structure hash (did the grid change this frame,
// which makes an undo step) and the compact JSON text (does it differ from what was saved).
#include <cstdint>
#include <string>

#include "model/composition.h"

namespace kv {

// SipHash-1-3 (zero keys) over the grid: the column and layer counts, each layer's id and, per
// cell, whether it holds a clip and the clip's name, source kind, source payload (generator,
// shader code, media or ISF path, text) and effect count. Layer names, parameters, tempo,
// layer and master effects and the runtime members do not enter it.
std::uint64_t structure_hash(const Composition& composition);

// The compact JSON text; empty when it cannot be written.
std::string composition_json(const Composition& composition);

}  // namespace kv
