#pragma once
// The control map: live inputs tied to targets of the show.
#include <optional>
#include <string>
#include <vector>

#include "control/source.h"
#include "control/target.h"

namespace kv::control {

struct Binding {
  Source source;
  Target target;
  // Runtime only, never stored: set while the source's last value was at or above 0.5, so
  // that a trigger target fires once per rise.
  bool held = false;

  bool operator==(const Binding&) const = default;
};

struct ControlMap {
  std::vector<Binding> bindings;  // in the order the map applies and lists them

  bool operator==(const ControlMap&) const = default;
};

// The MIDI control bound to a target: the first MIDI binding of the map, in list order, whose
// target equals it.
std::optional<MidiKind> midi_source_of(const ControlMap& map, const Target& target);

// "CC {} ch {}" or "Note {} ch {}": the number, then the channel plus one.
std::string midi_control_text(const MidiKind& control);

}  // namespace kv::control
