// Target labels and lists, and audio levels applied to the show through the control map.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <vector>

#include "control/apply.h"

namespace kv::control {
namespace {

// Each pair sets a target built from zero-based positions against its label, which counts from
// one: trigger_clip(1, 2) reads "Trigger layer 2 clip 3". Layer 15, shown as 16, is the last layer
// the target lists offer.
TEST(ControlTargets, LabelsShowNumbersFromOne) {
  const std::vector<std::pair<Target, std::string>> cases = {
      {Target::unit(TargetKind::MasterOpacity), "Master opacity"},
      {Target::unit(TargetKind::MasterEffectAmount), "Master effect amount"},
      {Target::unit(TargetKind::Crossfader), "A/B crossfader"},
      {Target::unit(TargetKind::Tap), "Tap tempo"},
      {Target::unit(TargetKind::Resync), "Resync beat"},
      {Target::unit(TargetKind::StopAll), "Stop all clips"},
      {Target::trigger_column(2), "Trigger column 3"},
      {Target::trigger_clip(1, 2), "Trigger layer 2 clip 3"},
      {Target::of_layer(TargetKind::LayerOpacity, 0), "Layer 1 opacity"},
      {Target::of_layer(TargetKind::LayerBypass, 1), "Layer 2 bypass"},
      {Target::of_layer(TargetKind::LayerSolo, 2), "Layer 3 solo"},
      {Target::of_layer(TargetKind::LayerStop, 3), "Layer 4 stop"},
      {Target::of_layer(TargetKind::ClipParamA, 4), "Layer 5 clip knob A"},
      {Target::of_layer(TargetKind::ClipParamB, 5), "Layer 6 clip knob B"},
      {Target::of_layer(TargetKind::ClipSpeed, 15), "Layer 16 clip speed"},
  };
  for (const auto& [target, label] : cases) EXPECT_EQ(target_label(target), label);
  // Walks every kind by casting 0 to 14, so a kind added without raising kTargetKindCount would go
  // uncounted. The eight are Tap, Resync, StopAll, the column and clip triggers, and the layer
  // bypass, solo and stop.
  int triggers = 0;
  for (int kind = 0; kind < kTargetKindCount; ++kind) triggers += is_trigger(static_cast<TargetKind>(kind)) ? 1 : 0;
  EXPECT_EQ(triggers, 8);
}

TEST(ControlTargets, OfferedListsStopAtSixteen) {
  EXPECT_EQ(learnable_targets(0, 0).size(), 6u);
  // Asking for 20 of each gives the 16 by 16 result: 6 unit targets, 16 columns, then 16 layers of
  // 7 controls and 16 cells, which is 390 in total.
  EXPECT_EQ(learnable_targets(20, 20).size(), 6u + 16u + 16u * (7u + 16u));
  const std::vector<Target> two_by_two = learnable_targets(2, 2);
  // The size is asserted rather than expected because the lines below index into the list. Here it
  // is 6 + 2 + 2 * 9 = 26.
  ASSERT_EQ(two_by_two.size(), 6u + 2u + 2u * (7u + 2u));
  // These positions pin the order: units take 0 to 5, columns 6 and 7, the first layer's seven
  // controls 8 to 14, and its cells start at 15.
  EXPECT_EQ(two_by_two[6], Target::trigger_column(0));
  EXPECT_EQ(two_by_two[8], Target::of_layer(TargetKind::LayerOpacity, 0));
  EXPECT_EQ(two_by_two[15], Target::trigger_clip(0, 0));
  EXPECT_EQ(two_by_two.back(), Target::trigger_clip(1, 1));

  const std::vector<Target> audio = audio_targets(20, 20);
  EXPECT_EQ(audio.size(), 4u + 16u + 4u * 16u) << "4 master targets, 16 column triggers, 4 per layer";
  const std::vector<Target> small = audio_targets(1, 1);
  // Vector equality also compares order, so this list fixes both which targets audio keeps and
  // that they stay in the order of the learnable list.
  const std::vector<Target> expected = {
      Target::unit(TargetKind::MasterOpacity), Target::unit(TargetKind::MasterEffectAmount),
      Target::unit(TargetKind::Crossfader),    Target::unit(TargetKind::Tap),
      Target::trigger_column(0),               Target::of_layer(TargetKind::LayerOpacity, 0),
      Target::of_layer(TargetKind::ClipParamA, 0), Target::of_layer(TargetKind::ClipParamB, 0),
      Target::of_layer(TargetKind::ClipSpeed, 0)};
  EXPECT_EQ(small, expected);
}

// Builds the composition the apply and MIDI tests start from. Layer 0 plays a filled cell and
// layer 1 plays an empty one, so both outcomes of a clip target can be tried. Calling it again
// gives an equal value to compare against when nothing should have changed.
Composition show() {
  Composition composition;
  composition.columns = 2;
  for (int i = 0; i < 2; ++i) {
    Layer layer;
    // Ids run 1 and 2 while positions run 0 and 1, so code that looked a layer up by id instead of
    // position would change the wrong layer and fail the tests.
    layer.id = static_cast<std::uint64_t>(i + 1);
    layer.clips.resize(2);
    layer.clips[0] = Clip{};
    composition.layers.push_back(layer);
  }
  composition.layers[0].playing = 0;
  composition.layers[1].playing = 1;  // an empty cell
  for (int i = 0; i < 3; ++i) composition.master_effects.push_back(Effect{});
  return composition;
}

// Covers the targets that follow a value: clamping to 0..1, scaling for clip speed, and inputs
// that must leave the composition untouched. The "changes nothing" cases compare the whole
// composition with a fresh show(), so a stray write to another compared field would be caught too.
TEST(ControlApply, ContinuousTargetsTakeTheClampedValue) {
  struct Case {
    const char* name;
    Target target;
    float value;
    std::function<void(const Composition&)> check;
  };
  const std::vector<Case> cases = {
      {"master opacity clamps", Target::unit(TargetKind::MasterOpacity), 1.7f,
       [](const Composition& c) { EXPECT_EQ(c.master_opacity, 1.0f); }},
      {"only the first master effect", Target::unit(TargetKind::MasterEffectAmount), 0.3f,
       [](const Composition& c) {
         // The second effect is compared with a default Effect, which is what show() put there, to
         // prove that the amount reaches the first effect alone.
         EXPECT_EQ(c.master_effects[0].amount, 0.3f);
         EXPECT_EQ(c.master_effects[1].amount, Effect{}.amount);
       }},
      {"crossfader", Target::unit(TargetKind::Crossfader), -2.0f,
       [](const Composition& c) { EXPECT_EQ(c.crossfader, 0.0f); }},
      {"layer opacity", Target::of_layer(TargetKind::LayerOpacity, 1), 0.25f,
       [](const Composition& c) { EXPECT_EQ(c.layers[1].opacity, 0.25f); }},
      {"clip speed is four times", Target::of_layer(TargetKind::ClipSpeed, 0), 0.25f,
       [](const Composition& c) { EXPECT_EQ(c.layers[0].clips[0]->speed, 1.0f); }},
      {"knob A of the playing clip", Target::of_layer(TargetKind::ClipParamA, 0), 0.75f,
       [](const Composition& c) { EXPECT_EQ(c.layers[0].clips[0]->param_a, 0.75f); }},
      {"an empty playing cell changes nothing", Target::of_layer(TargetKind::ClipParamB, 1), 0.75f,
       [](const Composition& c) { EXPECT_EQ(c, show()); }},
      {"a layer that does not exist", Target::of_layer(TargetKind::LayerOpacity, 9), 0.5f,
       [](const Composition& c) { EXPECT_EQ(c, show()); }},
      {"not a number changes nothing", Target::unit(TargetKind::MasterOpacity), std::numeric_limits<float>::quiet_NaN(),
       [](const Composition& c) { EXPECT_EQ(c, show()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh composition for each case keeps one case's change from leaking into the next, which
    // the comparisons with show() depend on.
    Composition composition = show();
    apply_control_value(c.target, c.value, composition);
    c.check(composition);
  }
  // With no master effects there is no first one to set; the call must neither touch an element
  // nor add one.
  Composition none = show();
  none.master_effects.clear();
  apply_control_value(Target::unit(TargetKind::MasterEffectAmount), 0.5f, none);
  EXPECT_TRUE(none.master_effects.empty());
}

// Runs a series of level readings through one map and one composition. Both live across the steps
// because the pressed state of a trigger is kept in its binding between calls.
TEST(ControlApply, AudioBindingsFollowTheBandsAndFireOncePerRise) {
  ControlMap map;
  map.bindings.push_back({AudioSource{AudioBand::Bass, 1.0f}, Target::unit(TargetKind::MasterOpacity)});
  // A MIDI binding sits between the audio ones to show that it is passed over without stopping the
  // bindings after it.
  map.bindings.push_back({MidiKind::cc(0, 7), Target::unit(TargetKind::Crossfader)});
  map.bindings.push_back({AudioSource{AudioBand::High, 2.0f}, Target::trigger_column(1)});
  // Amount 0.5 halves the middle band: a level of 1.0 gives opacity 0.5, and 0.2 gives 0.1.
  map.bindings.push_back({AudioSource{AudioBand::Mid, 0.5f}, Target::of_layer(TargetKind::LayerOpacity, 0)});
  Composition composition = show();
  std::vector<Target> fired;
  auto fire = [&](const Target& target) { fired.push_back(target); };

  struct Step {
    std::array<float, 4> levels;  // Level, Bass, Mid, High
    float master_opacity;
    float layer_opacity;
    // The running total since the first step, not the number fired in this step.
    std::size_t fired;
  };
  // Amount 2 on the high band: 0.25 counts as pressed; staying up does not fire again.
  const std::vector<Step> steps = {
      {{0, 0.4f, 1.0f, 0.2f}, 0.4f, 0.5f, 0},  {{0, 0.9f, 0.2f, 0.25f}, 0.9f, 0.1f, 1},
      {{0, 0.1f, 0.2f, 0.9f}, 0.1f, 0.1f, 1},  {{0, 0.1f, 0.2f, 0.1f}, 0.1f, 0.1f, 1},
      {{0, 0.6f, 0.2f, 0.3f}, 0.6f, 0.1f, 2},
  };
  for (const Step& step : steps) {
    apply_audio_bindings(map, step.levels, composition, fire);
    EXPECT_FLOAT_EQ(composition.master_opacity, step.master_opacity);
    EXPECT_FLOAT_EQ(composition.layers[0].opacity, step.layer_opacity);
    EXPECT_EQ(fired.size(), step.fired);
  }
  EXPECT_EQ(composition.crossfader, show().crossfader) << "MIDI bindings are not audio's";
  // Stops the test here if nothing fired, since front() on an empty vector is undefined.
  ASSERT_FALSE(fired.empty());
  EXPECT_EQ(fired.front(), Target::trigger_column(1));
  // The last step left the scaled high band at 0.6, so its trigger is still pressed.
  EXPECT_TRUE(map.bindings[2].held);
  EXPECT_FALSE(map.bindings[0].held) << "continuous targets leave held alone";
}

// One event must reach each binding with the same type, channel and number, and no others. The
// near misses all point at the crossfader, so a single check that it kept its starting value
// covers them.
TEST(ControlMidi, EventsReachEveryBindingOfTheirControl) {
  ControlMap map;
  map.bindings = {
      {MidiKind::cc(0, 7), Target::unit(TargetKind::MasterOpacity)},
      {MidiKind::cc(0, 7), Target::of_layer(TargetKind::LayerOpacity, 1)},
      {MidiKind::cc(1, 7), Target::unit(TargetKind::Crossfader)},  // another channel
      {MidiKind::note(0, 7), Target::unit(TargetKind::Crossfader)},  // a note, not the controller
      {AudioSource{AudioBand::Level, 1.0f}, Target::unit(TargetKind::Crossfader)},
      {MidiKind::cc(0, 7), Target::trigger_column(0)},
  };
  Composition composition = show();
  std::vector<Target> fired;
  auto fire = [&](const Target& target) { fired.push_back(target); };
  // The result says whether a binding matched the event's control. The port name "X" appears in no
  // binding and does not prevent the match.
  EXPECT_TRUE(dispatch_midi_event(map, {"X", 0.5f, MidiKind::cc(0, 7)}, composition, fire));
  EXPECT_EQ(composition.master_opacity, 0.5f);
  EXPECT_EQ(composition.layers[1].opacity, 0.5f);
  EXPECT_EQ(composition.crossfader, show().crossfader);
  EXPECT_EQ(fired, std::vector<Target>{Target::trigger_column(0)}) << "exactly 0.5 counts as pressed";
  EXPECT_TRUE(map.bindings[5].held);

  // Superseded by a later event of the batch: continuous targets skip it, triggers do not.
  EXPECT_TRUE(dispatch_midi_event(map, {"X", 0.1f, MidiKind::cc(0, 7)}, composition, fire, Superseded::Yes));
  // The superseded value 0.1 was not written, so the opacity keeps the 0.5 of the first event.
  EXPECT_EQ(composition.master_opacity, 0.5f);
  // The superseded 0.1 still released the trigger. Skipping it would leave the binding held and
  // swallow the next press.
  EXPECT_FALSE(map.bindings[5].held);
  EXPECT_FALSE(dispatch_midi_event(map, {"X", 1.0f, MidiKind::cc(0, 8)}, composition, fire));

  ControlMap empty;
  EXPECT_FALSE(dispatch_midi_event(empty, {"X", 1.0f, MidiKind::cc(0, 7)}, composition, fire));
}

// Feeds value sequences to a trigger and counts how often it fires. A rise is a move from below
// 0.5 to 0.5 or above; 64/127 is about 0.504 and counts, while 63/127 is about 0.496 and does not.
TEST(ControlMidi, TriggersFireOncePerRise) {
  struct Case {
    const char* name;
    MidiKind kind;
    std::vector<float> values;
    std::size_t fired;
  };
  const std::vector<Case> cases = {
      {"a pad: note on, note off, note on", MidiKind::note(9, 36), {1, 0, 1}, 2},
      {"two note-ons without a note off", MidiKind::note(9, 36), {1, 1}, 1},
      {"a fader rising through the middle and staying up", MidiKind::cc(0, 1), {0.2f, 0.6f, 0.9f, 0.7f}, 1},
      {"a fader crossing twice", MidiKind::cc(0, 1), {0.6f, 0.4f, 64.0f / 127.0f}, 2},
      {"just below the middle", MidiKind::cc(0, 1), {63.0f / 127.0f}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new map per case starts the binding unheld, so a press left over from the previous case
    // cannot hide the first rise.
    ControlMap map;
    map.bindings = {{c.kind, Target::of_layer(TargetKind::LayerBypass, 0)}};
    Composition composition = show();
    std::size_t fired = 0;
    for (float value : c.values) {
      dispatch_midi_event(map, {"X", value, c.kind}, composition, [&](const Target&) { ++fired; });
    }
    EXPECT_EQ(fired, c.fired);
  }
}

// Learning CC 7 for the layer opacity drops the binding that used CC 7 and the note that drove the
// same target. The audio binding of that target and the unrelated Tap binding stay in their order,
// and the new binding goes to the end.
TEST(ControlMidi, LearningReplacesTheControlAndTheTargetsOtherMidiBindings) {
  const Target layer_opacity = Target::of_layer(TargetKind::LayerOpacity, 0);
  ControlMap map;
  map.bindings = {
      {MidiKind::cc(0, 7), Target::unit(TargetKind::MasterOpacity)},
      {MidiKind::cc(0, 1), Target::unit(TargetKind::Tap)},
      {MidiKind::note(9, 36), layer_opacity},
      {AudioSource{AudioBand::Bass, 1.0f}, layer_opacity},
  };
  // Marks the unrelated binding as pressed to show that learning leaves its held state alone,
  // while the learned one starts unheld.
  map.bindings[1].held = true;
  learn_midi_binding(map, MidiKind::cc(0, 7), layer_opacity);
  const std::vector<Binding> expected = {
      {MidiKind::cc(0, 1), Target::unit(TargetKind::Tap), true},
      {AudioSource{AudioBand::Bass, 1.0f}, layer_opacity},
      {MidiKind::cc(0, 7), layer_opacity, false},
  };
  EXPECT_EQ(map.bindings, expected);
  EXPECT_EQ(midi_source_of(map, layer_opacity), MidiKind::cc(0, 7));
  // Master opacity lost its only MIDI control when CC 7 was learned for another target, so the
  // answer is empty.
  EXPECT_EQ(midi_source_of(map, Target::unit(TargetKind::MasterOpacity)), std::nullopt);
  EXPECT_EQ(midi_source_of(map, Target::of_layer(TargetKind::LayerOpacity, 1)), std::nullopt);

  // The channel is shown from one but the number as stored: channel 0 reads "ch 1", while
  // controller 7 stays 7.
  EXPECT_EQ(midi_control_text(MidiKind::cc(0, 7)), "CC 7 ch 1");
  EXPECT_EQ(midi_control_text(MidiKind::note(15, 36)), "Note 36 ch 16");
}

}  // namespace
}  // namespace kv::control
