#pragma once
// One parsed MIDI message as the control map takes it.
#include <string>

#include "control/source.h"

namespace kv::control {

struct MidiEvent {
  std::string port;  // the name under which its input port was opened
  float value = 0.0f;  // 0..1
  MidiKind kind;

  bool operator==(const MidiEvent&) const = default;
};

}  // namespace kv::control
