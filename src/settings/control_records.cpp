/*
 * Turns control bindings into settings text and back. Each binding pairs a source with a target,
 * and each half is written as a variant name followed by whatever payload that variant carries.
 * Reading runs the same path in reverse: the name gives an index, the index picks the payload's
 * form, and the caller's object is assigned only after that payload has been read.
 */
#include "settings/control_records.h"

#include "settings/codec.h"

namespace kv::settings {

using control::AudioSource;
using control::Binding;
using control::ControlMap;
using control::MidiKind;
using control::Source;
using control::Target;
using control::TargetKind;

// Bands carry no payload, so one is written as its bare name, as in `band:Bass`. Case matters:
// `bass` is refused.
template <>
struct UnitVariants<control::AudioBand> {
  static constexpr std::array<std::string_view, 4> names = {"Level", "Bass", "Mid", "High"};
};

namespace {

constexpr std::array<std::string_view, 2> kMidiKindNames = {"Cc", "Note"};
// Both MIDI tables store into the same `number` member; only the field name in the text differs.
constexpr std::array kCcFields = {field<&MidiKind::channel>("channel"),
                                  field<&MidiKind::number>("cc")};
constexpr std::array kNoteFields = {field<&MidiKind::channel>("channel"),
                                    field<&MidiKind::number>("note")};

constexpr std::array<std::string_view, 2> kSourceNames = {"Midi", "Audio"};
constexpr std::array kAudioFields = {field<&AudioSource::band>("band"),
                                     field<&AudioSource::amount>("amount")};

// Indexed by the numeric value of TargetKind when writing and when reading, so the order must
// follow the enum. Too many names fail to compile, but too few would leave empty names at the end.
constexpr std::array<std::string_view, control::kTargetKindCount> kTargetNames = {
    "MasterOpacity", "MasterEffectAmount", "Crossfader", "Tap",        "Resync",
    "StopAll",       "TriggerColumn",      "TriggerClip", "LayerOpacity", "LayerBypass",
    "LayerSolo",     "LayerStop",          "ClipParamA", "ClipParamB", "ClipSpeed"};
constexpr std::array kTriggerClipFields = {field<&Target::layer>("layer"),
                                           field<&Target::col>("col")};

}  // namespace

template <>
struct Codec<MidiKind> {
  static Status write(Writer& w, const MidiKind& v) {
    bool cc = v.type == MidiKind::Type::Cc;
    w.name(kMidiKindNames[cc ? 0 : 1]);
    return write_fields<MidiKind>(w, v, cc ? std::span(kCcFields) : std::span(kNoteFields));
  }
  static Status read(Reader& r, MidiKind& v) {
    auto index = read_variant_name(r, kMidiKindNames);
    if (!index) return std::unexpected(index.error());
    MidiKind value;
    // The type has no entry in the field tables; it comes from the variant name alone and must be
    // set here.
    value.type = *index == 0 ? MidiKind::Type::Cc : MidiKind::Type::Note;
    KV_SETTINGS_TRY(read_fields<MidiKind>(r, value, *index == 0 ? std::span(kCcFields)
                                                                 : std::span(kNoteFields)));
    v = value;
    return {};
  }
};

template <>
struct Codec<Source> {
  static Status write(Writer& w, const Source& v) {
    if (const auto* midi = std::get_if<MidiKind>(&v)) {
      // The MIDI kind is itself a variant, so it nests as `Midi(Cc(channel:0,cc:7))`, while the
      // audio fields sit directly inside `Audio(...)`.
      w.name("Midi");
      return write_wrapped(w, *midi);
    }
    w.name("Audio");
    return write_fields<AudioSource>(w, std::get<AudioSource>(v), kAudioFields);
  }
  static Status read(Reader& r, Source& v) {
    auto index = read_variant_name(r, kSourceNames);
    if (!index) return std::unexpected(index.error());
    if (*index == 0) {
      MidiKind midi;
      KV_SETTINGS_TRY(read_wrapped(r, midi, "Midi"));
      v = midi;
    } else {
      AudioSource audio;
      KV_SETTINGS_TRY(read_fields<AudioSource>(r, audio, kAudioFields));
      v = audio;
    }
    return {};
  }
};

template <>
struct Codec<Target> {
  static Status write(Writer& w, const Target& v) {
    auto index = static_cast<std::size_t>(v.kind);
    // A kind cast from a stray integer would index past the names, so it fails before anything is
    // written.
    if (index >= kTargetNames.size()) return fail("the control target is not one of its variants");
    w.name(kTargetNames[index]);
    // TriggerClip needs both layer and column, so it is matched by kind before the single-value
    // forms.
    if (v.kind == TargetKind::TriggerClip) return write_fields<Target>(w, v, kTriggerClipFields);
    if (v.kind == TargetKind::TriggerColumn) return write_wrapped(w, v.col);
    if (v.has_layer()) return write_wrapped(w, v.layer);
    return {};
  }
  static Status read(Reader& r, Target& v) {
    auto index = read_variant_name(r, kTargetNames);
    if (!index) return std::unexpected(index.error());
    // The index is the enum value: `Tap` is at position 3 and becomes kind 3.
    Target value = Target::unit(static_cast<TargetKind>(*index));
    std::string_view name = kTargetNames[*index];
    if (value.kind == TargetKind::TriggerClip) {
      KV_SETTINGS_TRY(read_fields<Target>(r, value, kTriggerClipFields));
    } else if (value.kind == TargetKind::TriggerColumn) {
      KV_SETTINGS_TRY(read_wrapped(r, value.col, name));
    } else if (value.has_layer()) {
      KV_SETTINGS_TRY(read_wrapped(r, value.layer, name));
    } else {
      // A payload on a plain target, as in `Tap(1)`, is an error instead of being skipped.
      KV_SETTINGS_TRY(refuse_payload(r, name));
    }
    v = value;
    return {};
  }
};

template <>
struct RecordType<Binding> {
  static constexpr std::string_view name = "Binding";
  // `held` has no entry, so it never reaches the text. Both listed fields are required when
  // reading.
  static constexpr std::array fields = {field<&Binding::source>("source"),
                                        field<&Binding::target>("target")};
  static Binding defaults() { return {}; }  // held cleared
};

template <>
struct RecordType<ControlMap> {
  static constexpr std::string_view name = "ControlMap";
  // An empty list is written as `(bindings:[])`; leaving the field out, as in `()`, is refused.
  static constexpr std::array fields = {field<&ControlMap::bindings>("bindings")};
  static ControlMap defaults() { return {}; }
};

Result<ControlMap> decode_control_map(std::string_view text) {
  return read_settings_text<ControlMap>(text);
}

Result<std::string> encode_control_map(const ControlMap& map) { return write_settings_text(map); }

}  // namespace kv::settings
