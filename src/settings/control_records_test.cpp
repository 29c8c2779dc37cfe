/*
 * Checks the control map text through the public decode and encode pair. Exact strings fix the
 * written form, looser strings show what the reader tolerates, and a table of bad inputs fixes the
 * error messages. Single bindings are decoded through a helper that wraps them in a one-element
 * map, and a final sweep sends a generated map through a write, a read and a second write.
 */
#include "settings/control_records.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kv::settings {
namespace {

using ::testing::HasSubstr;
using namespace kv::control;

// The false matches the cleared `held` of a decoded binding, so expected and decoded values can
// compare equal.
Binding bind(Source source, Target target) { return Binding{source, target, false}; }

// A text that yields no binding or several becomes an error, so a badly written case cannot pass
// on its first element alone.
Result<Binding> decode_binding(const std::string& text) {
  auto map = decode_control_map("(bindings:[" + text + "])");
  if (!map) return std::unexpected(map.error());
  if (map->bindings.size() != 1) return std::unexpected(std::string("not one binding"));
  return map->bindings[0];
}

TEST(ControlMapText, WorkedExamplesBothWays) {
  struct Case {
    Binding binding;
    const char* text;
  } cases[] = {
      {bind(MidiKind::cc(0, 7), Target::unit(TargetKind::MasterOpacity)),
       "(source:Midi(Cc(channel:0,cc:7)),target:MasterOpacity)"},
      {bind(MidiKind::note(9, 36), Target::trigger_clip(0, 2)),
       "(source:Midi(Note(channel:9,note:36)),target:TriggerClip(layer:0,col:2))"},
      {bind(AudioSource{AudioBand::Bass, 1.5f}, Target::of_layer(TargetKind::LayerOpacity, 1)),
       "(source:Audio(band:Bass,amount:1.5),target:LayerOpacity(1))"},
  };
  // The encoder must match each text exactly, including field order and the absence of spaces, and
  // the same text must decode to the same binding.
  for (const Case& c : cases) {
    EXPECT_EQ(encode_control_map(ControlMap{{c.binding}}),
              std::string("(bindings:[") + c.text + "])");
    EXPECT_EQ(decode_binding(c.text), c.binding) << c.text;
  }

  // Two bindings show the separator: one comma between elements and none after the last.
  ControlMap two{{cases[0].binding, cases[2].binding}};
  const char* text =
      "(bindings:[(source:Midi(Cc(channel:0,cc:7)),target:MasterOpacity),"
      "(source:Audio(band:Bass,amount:1.5),target:LayerOpacity(1))])";
  EXPECT_EQ(encode_control_map(two), text);
  EXPECT_EQ(decode_control_map(text), two);
  EXPECT_EQ(encode_control_map({}), "(bindings:[])");
  EXPECT_EQ(decode_control_map("(bindings:[])"), ControlMap{});
}

TEST(ControlMapText, ReadsFreeOrderAndUnknownFields) {
  // Fields are reversed both in the binding and inside the note. Writing the result puts them back
  // in table order, source before target and channel before note.
  auto reversed = decode_binding("(target:Tap,source:Midi(Note(note:60,channel:0)))");
  ASSERT_TRUE(reversed) << reversed.error();
  EXPECT_EQ(*reversed, bind(MidiKind::note(0, 60), Target::unit(TargetKind::Tap)));
  EXPECT_EQ(encode_control_map(ControlMap{{*reversed}}),
            "(bindings:[(source:Midi(Note(channel:0,note:60)),target:Tap)])");

  // Covers the optional `Binding` name, trailing commas and an unknown `label` at three places:
  // the binding, the Cc payload and the TriggerClip payload. The column also comes before the
  // layer, yet the result is still layer 3, column 4.
  auto labelled = decode_binding(
      "Binding(label:\"Fader\",source:Midi(Cc(channel:1,label:\"Fader\",cc:2,)),"
      "target:TriggerClip(col:4,label:\"Fader\",layer:3),)");
  ASSERT_TRUE(labelled) << labelled.error();
  EXPECT_EQ(*labelled, bind(MidiKind::cc(1, 2), Target::trigger_clip(3, 4)));
  // An integer is accepted for the float amount and is written back as `2.0`.
  auto audio = decode_binding("(source:Audio(amount:2,label:\"x\",band:High),target:LayerSolo(40,))");
  ASSERT_TRUE(audio) << audio.error();
  EXPECT_EQ(*audio, bind(AudioSource{AudioBand::High, 2.0f}, Target::of_layer(TargetKind::LayerSolo, 40)));
  EXPECT_EQ(encode_control_map(ControlMap{{*audio}}),
            "(bindings:[(source:Audio(band:High,amount:2.0),target:LayerSolo(40))])");
  // These are the largest values that 8-bit and 64-bit fields hold. The reader checks only the
  // field width, so numbers above MIDI's own limit of 127 are accepted.
  EXPECT_TRUE(decode_binding("(source:Midi(Cc(channel:255,cc:255)),target:TriggerColumn(18446744073709551615))"));
}

TEST(ControlMapText, Failures) {
  // `error` need only appear somewhere in the message, so text around it may change without
  // breaking a row.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"(source:Midi(Cc(channel:0)),target:Tap)", "missing field `cc`"},
      {"(source:Midi(Note(channel:0)),target:Tap)", "missing field `note`"},
      {"(source:Audio(band:Bass),target:Tap)", "missing field `amount`"},
      {"(source:Midi(Cc(channel:0,cc:7)))", "missing field `target`"},
      {"(target:Tap)", "missing field `source`"},
      {"(source:Midi(Cc(channel:0,cc:7)),target:TriggerClip(layer:0))", "missing field `col`"},
      {"(source:Midi(Cc(channel:256,cc:7)),target:Tap)", "does not fit an unsigned 8-bit field"},
      {"(source:Midi(Cc(channel:-1,cc:7)),target:Tap)", "does not fit an unsigned 8-bit field"},
      {"(source:Midi(Cc(channel:0,cc:7)),target:LayerOpacity)", "the variant carries a value"},
      {"(source:Midi(Cc(channel:0,cc:7)),target:LayerOpacity(-1))", "does not fit an unsigned 64-bit field"},
      {"(source:Midi(Cc(channel:0,cc:7)),target:TriggerClip(3))", "expected a field name"},
      {"(source:Midi(Cc(channel:0,cc:7)),target:Tap(1))", "carries no value"},
      {"(source:Midi(Cc(channel:0,cc:7)),target:Fader)",
       "unknown variant `Fader`, expected one of `MasterOpacity`, `MasterEffectAmount`, `Crossfader`, "
       "`Tap`, `Resync`, `StopAll`, `TriggerColumn`, `TriggerClip`, `LayerOpacity`, `LayerBypass`, "
       "`LayerSolo`, `LayerStop`, `ClipParamA`, `ClipParamB`, `ClipSpeed`"},
      {"(source:Audio(band:bass,amount:1),target:Tap)", "unknown variant `bass`, expected one of `Level`, `Bass`, `Mid`, `High`"},
      {"(source:Osc(1),target:Tap)", "unknown variant `Osc`, expected one of `Midi`, `Audio`"},
      {"(source:Midi(Pitch(channel:0)),target:Tap)", "unknown variant `Pitch`, expected one of `Cc`, `Note`"},
      {"(source:Midi(Cc(channel:0,cc:7,cc:7)),target:Tap)", "duplicate field `cc`"},
      {"(source:Midi(Cc(channel:0,cc:7)),target:Tap,target:Tap)", "duplicate field `target`"},
  };
  for (const Case& c : cases) {
    auto v = decode_binding(c.text);
    // error() may be read only when there is no value, so this has to be an ASSERT. It also ends
    // the test at the first text that is wrongly accepted.
    ASSERT_FALSE(v) << c.text;
    EXPECT_THAT(v.error(), HasSubstr(c.error)) << c.text;
  }
  // Calls the decoder directly because the helper always supplies `bindings`.
  auto empty = decode_control_map("()");
  ASSERT_FALSE(empty);
  EXPECT_THAT(empty.error(), HasSubstr("missing field `bindings`"));
  // The accepted neighbours of the range failures above: channel 255 next to 256, and layer 0 next
  // to -1.
  EXPECT_TRUE(decode_binding("(source:Midi(Cc(channel:255,cc:7)),target:LayerOpacity(0))"));
}

// Every target, both MIDI kinds and every band survive a write and a read.
TEST(ControlMapText, EveryTargetKindAndBandRoundTrips) {
  ControlMap map;
  for (int k = 0; k < kTargetKindCount; ++k) {
    Target t = Target::unit(static_cast<TargetKind>(k));
    // Layer and column get different values so that a swap would show: TriggerClip, at k = 7, gets
    // layer 10 and column 107. Other kinds are left alone, since the text has no place for a
    // payload they do not carry.
    if (t.has_layer()) t.layer = 3 + static_cast<std::uint64_t>(k);
    if (t.has_col()) t.col = 100 + static_cast<std::uint64_t>(k);
    // Sources rotate with k: 0 gives Cc 64 on channel 0, 1 gives note 1 on channel 15, and 2 gives
    // audio band 2 with amount 0.5. Multiples of 0.25 this small are exact floats, so comparing
    // for equality is sound.
    Source s = k % 3 == 0   ? Source(MidiKind::cc(static_cast<std::uint8_t>(k), 64))
               : k % 3 == 1 ? Source(MidiKind::note(15, static_cast<std::uint8_t>(k)))
                            : Source(AudioSource{static_cast<AudioBand>(k % 4), 0.25f * k});
    map.bindings.push_back(bind(s, t));
  }
  // Covers each band directly, so that does not depend on which values of k reach the audio branch
  // above.
  for (int b = 0; b < 4; ++b)
    map.bindings.push_back(bind(AudioSource{static_cast<AudioBand>(b), 1.0f}, Target::unit(TargetKind::Tap)));
  auto text = encode_control_map(map);
  ASSERT_TRUE(text) << text.error();
  auto back = decode_control_map(*text);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, map);
  // Comparing the text as well catches a difference that the equality of the maps might not see.
  EXPECT_EQ(encode_control_map(*back), *text);
}

}  // namespace
}  // namespace kv::settings
