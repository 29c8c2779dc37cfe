/*
 * Turns control input into changes of the show. Audio levels and MIDI events are matched against
 * the bindings of the control map; continuous targets are written into the composition, while
 * trigger targets go to the caller's `fire`. The `held` flag in each binding carries over between
 * calls, so a trigger fires once per rise rather than on every frame or event. Learning rewrites
 * the MIDI bindings themselves.
 */
#include "control/apply.h"

#include <algorithm>
#include <cmath>
#include <variant>

namespace kv::control {
namespace {

// The clip that layer `index` is playing, if any.
Clip* playing_clip(Composition& composition, std::uint64_t index) {
  // The layer, its playing position and the cell are checked in turn, since a stored target may
  // outlive what it pointed at. The pointer is valid only until the layers or clips are changed.
  if (index >= composition.layers.size()) return nullptr;
  Layer& layer = composition.layers[index];
  if (!layer.playing || *layer.playing >= layer.clips.size()) return nullptr;
  std::optional<Clip>& cell = layer.clips[*layer.playing];
  return cell ? &*cell : nullptr;
}

}  // namespace

void apply_control_value(const Target& target, float value, Composition& composition) {
  // Clamping lets NaN through, because every comparison with it is false, so it is dropped first.
  // Infinities clamp to 0 or 1.
  if (std::isnan(value)) return;
  value = std::clamp(value, 0.0f, 1.0f);
  switch (target.kind) {
    case TargetKind::MasterOpacity:
      composition.master_opacity = value;
      break;
    case TargetKind::MasterEffectAmount:
      if (!composition.master_effects.empty()) composition.master_effects.front().amount = value;
      break;
    case TargetKind::Crossfader:
      composition.crossfader = value;
      break;
    case TargetKind::LayerOpacity:
      if (target.layer < composition.layers.size()) composition.layers[target.layer].opacity = value;
      break;
    case TargetKind::ClipParamA:
      if (Clip* clip = playing_clip(composition, target.layer)) clip->param_a = value;
      break;
    case TargetKind::ClipParamB:
      if (Clip* clip = playing_clip(composition, target.layer)) clip->param_b = value;
      break;
    case TargetKind::ClipSpeed:
      // A value of 0.25 gives speed 1, and 1 gives speed 4.
      if (Clip* clip = playing_clip(composition, target.layer)) clip->speed = 4.0f * value;
      break;
    default:
      break;  // trigger targets
  }
}

void apply_audio_bindings(ControlMap& map, const std::array<float, 4>& smoothed, Composition& composition,
                          const FireTrigger& fire) {
  for (Binding& binding : map.bindings) {
    const auto* audio = std::get_if<AudioSource>(&binding.source);
    if (audio == nullptr) continue;
    const auto band = static_cast<std::size_t>(audio->band);
    if (band >= smoothed.size()) continue;
    // With an amount of 0.5, a level of 0.8 gives 0.4 and does not press a trigger. A product
    // above 1 is clamped only on the continuous path.
    const float v = audio->amount * smoothed[band];
    if (is_trigger(binding.target.kind)) {
      const bool pressed = v >= 0.5f;
      // For v of 0.4, 0.6, 0.7, 0.3 and 0.6 this fires at both 0.6 values. `fire` must not add or
      // remove bindings, as the loop still holds a reference into the list.
      if (pressed && !binding.held && fire) fire(binding.target);
      binding.held = pressed;
    } else {
      apply_control_value(binding.target, v, composition);
    }
  }
}

bool dispatch_midi_event(ControlMap& map, const MidiEvent& event, Composition& composition, const FireTrigger& fire,
                         Superseded superseded) {
  bool matched = false;
  for (Binding& binding : map.bindings) {
    const auto* midi = std::get_if<MidiKind>(&binding.source);
    if (midi == nullptr || *midi != event.kind) continue;
    // Set before the target is looked at, so a superseded event or a missing layer still counts as
    // a match.
    matched = true;
    if (is_trigger(binding.target.kind)) {
      const bool pressed = event.value >= 0.5f;
      if (pressed && !binding.held && fire) fire(binding.target);
      binding.held = pressed;
    } else if (superseded == Superseded::No) {
      apply_control_value(binding.target, event.value, composition);
    }
  }
  return matched;
}

void learn_midi_binding(ControlMap& map, const MidiKind& control, const Target& target) {
  // With CC 1 on A and CC 2 on B, learning CC 1 for B drops both. The arguments are read again
  // after this, so they must not refer into the map's own bindings.
  std::erase_if(map.bindings, [&](const Binding& binding) {
    const auto* midi = std::get_if<MidiKind>(&binding.source);
    return midi != nullptr && (*midi == control || binding.target == target);
  });
  map.bindings.push_back(Binding{control, target, false});
}

std::optional<MidiKind> midi_source_of(const ControlMap& map, const Target& target) {
  for (const Binding& binding : map.bindings) {
    const auto* midi = std::get_if<MidiKind>(&binding.source);
    if (midi != nullptr && binding.target == target) return *midi;
  }
  return std::nullopt;
}

}  // namespace kv::control
