#pragma once
// Applying control values to the show. UI thread only: the composition is changed in place.
#include <array>
#include <functional>
#include <optional>

#include "control/control_map.h"
#include "control/midi_event.h"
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

// Whether a later event of the same control follows in the batch being applied: continuous
// targets then skip this one (only the newest value of a control matters to them), while
// trigger targets still see every rise.
enum class Superseded : bool { No, Yes };

// Applies one MIDI event to every MIDI binding of the same control, in list order: a trigger
// target fires when the value is at least 0.5 and the binding was not held, and `held` then
// records whether it is; a continuous target takes the value. True when a binding matched.
bool dispatch_midi_event(ControlMap& map, const MidiEvent& event, Composition& composition, const FireTrigger& fire,
                         Superseded superseded = Superseded::No);

// MIDI learn: drops every MIDI binding of the same control or to the same target (audio
// bindings stay), then appends the new binding.
void learn_midi_binding(ControlMap& map, const MidiKind& control, const Target& target);

// The control of the first MIDI binding to `target`, in list order.
std::optional<MidiKind> midi_source_of(const ControlMap& map, const Target& target);

}  // namespace kv::control
