/*
 * Answers which MIDI control drives a target, and words a control for display.
 */
#include "control/control_map.h"

namespace kv::control {

std::optional<MidiKind> midi_source_of(const ControlMap& map, const Target& target) {
  for (const Binding& binding : map.bindings) {
    if (const MidiKind* midi = std::get_if<MidiKind>(&binding.source); midi && binding.target == target) return *midi;
  }
  return std::nullopt;
}

std::string midi_control_text(const MidiKind& control) {
  const std::string word = control.type == MidiKind::Type::Cc ? "CC " : "Note ";
  // Channels are stored from zero but shown from one: controller 7 on channel 0 reads "CC 7 ch 1".
  return word + std::to_string(control.number) + " ch " + std::to_string(control.channel + 1);
}

}  // namespace kv::control
