#pragma once
// Applying control values to the show. UI thread only: the composition is changed in place.
#include <array>
#include <functional>

#include "control/control_map.h"
#include "model/composition.h"

namespace kv::control {

// Sets a continuous target from a value, clamped to 0..1 first (clip speed is 4 × the value).
// A layer, playing clip or master effect that does not exist is skipped silently; trigger
// targets are not handled here.
void apply_control_value(const Target& target, float value, Composition& composition);

// Performs a trigger target once.
using FireTrigger = std::function<void(const Target&)>;

// The audio step of a frame: for every audio binding, in list order, v = amount × the band's
// smoothed level. A trigger target fires when v reaches 0.5 and the binding was not already
// held, and `held` then records whether v is at least 0.5; any other target takes v.
void apply_audio_bindings(ControlMap& map, const std::array<float, 4>& smoothed, Composition& composition,
                          const FireTrigger& fire);

}  // namespace kv::control
