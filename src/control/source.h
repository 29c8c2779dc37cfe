#pragma once
// The live inputs a control binding listens to.
#include <cstdint>
#include <string>
#include <variant>

namespace kv::control {

// A MIDI control change or note on one channel. Two sources are the same control when the
// type, channel and number are all equal.
struct MidiKind {
  enum class Type : std::uint8_t { Cc, Note };

  Type type = Type::Cc;
  std::uint8_t channel = 0;  // the low four bits of the status byte, 0..15
  std::uint8_t number = 0;   // the controller number (Cc) or the note number (Note)

  static constexpr MidiKind cc(std::uint8_t channel, std::uint8_t cc) {
    return {Type::Cc, channel, cc};
  }
  static constexpr MidiKind note(std::uint8_t channel, std::uint8_t note) {
    return {Type::Note, channel, note};
  }
  bool operator==(const MidiKind&) const = default;
};

// "CC 7 ch 1" or "Note 36 ch 10": the number, then the channel counted from 1.
std::string midi_control_text(const MidiKind& kind);

// The bands of the audio analysis; the position is the index into its four levels.
enum class AudioBand : std::uint8_t { Level, Bass, Mid, High };

// An audio band scaled by a factor.
struct AudioSource {
  AudioBand band = AudioBand::Level;
  float amount = 1.0f;  // the factor applied to the band's smoothed level

  bool operator==(const AudioSource&) const = default;
};

// The input of a binding: Midi (a MidiKind) or Audio (an AudioSource).
using Source = std::variant<MidiKind, AudioSource>;

}  // namespace kv::control
