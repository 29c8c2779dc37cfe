// Applying DMX frames to a show by the Full and RGB patches, and the patch sheet.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "artnet/dmx_patch.h"

namespace kv::artnet {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Counts the calls it gets. set_bpm also stores the value, because the patch compares bpm() with
// its target before it sets a tempo.
class FakeTempo final : public DmxTempo {
 public:
  float bpm() const override { return bpm_; }
  void tap() override { ++taps; }
  void resync() override { ++resyncs; }
  void set_bpm(float bpm) override {
    bpm_ = bpm;
    ++tempo_changes;
  }
  float bpm_ = 120.0f;
  int taps = 0;
  int resyncs = 0;
  int tempo_changes = 0;
};

Clip generator_clip() {
  Clip clip;
  clip.name = "c";
  return clip;
}

// Four layers of 8 columns; every cell holds a clip except layer 1 column 2 and layer 3's last.
Composition show(std::size_t layers = 4) {
  Composition c;
  c.columns = 8;
  for (std::size_t i = 0; i < layers; ++i) {
    add_layer(c);
    for (auto& cell : c.layers.back().clips) cell = generator_clip();
  }
  // Leaves a gap at index 2, which is column 3 on the desk.
  if (layers > 1) c.layers[1].clips[2].reset();
  // Layer 3 now has fewer cells than the show has columns, so columns 6 to 8 lie past its end.
  if (layers > 3) c.layers[3].clips.resize(5);
  return c;
}

// Feeds frames built from a base of zeros with some channels set (1-based).
struct Desk {
  // Lives as long as the desk, so the first send of each test primes and later ones are compared
  // with the frame before.
  DmxApplyState state;
  Composition composition = show();
  FakeTempo tempo;
  std::uint16_t start = 1;
  PatchMode mode = PatchMode::Full;
  std::uint16_t patched = 0;
  // Kept between sends: a channel holds its value until it is set again, so sending twice gives
  // the two equal frames a trigger needs.
  Bytes frame = Bytes(512, 0);

  void send() { apply_dmx_frame(state, frame, start, mode, patched, composition, tempo); }
  // The channel must be 1 to 512, as it indexes the frame without a check.
  void set(std::uint16_t channel, std::uint8_t value) { frame[channel - 1u] = value; }
  void send(std::uint16_t channel, std::uint8_t value) {
    set(channel, value);
    send();
  }
};

TEST(DmxApply, FirstFrameOnlyPrimesAndFadersActOnlyWhenMoved) {
  Desk desk;
  desk.set(1, 255);   // master
  desk.set(9, 200);   // layer 0 opacity
  desk.set(10, 3);    // layer 0 clip trigger
  desk.send();
  EXPECT_EQ(desk.composition.master_opacity, 1.0f);
  EXPECT_EQ(desk.composition.layers[0].opacity, 1.0f);
  EXPECT_FALSE(desk.composition.layers[0].playing);
  // The same frame again: nothing has changed since priming, so the faders at 255 and 200 and the
  // trigger at 3 stay without effect.
  desk.send();
  EXPECT_EQ(desk.composition.layers[0].opacity, 1.0f) << "a parked fader takes nothing over";
  EXPECT_FALSE(desk.composition.layers[0].playing) << "a trigger held since priming does not fire";
  // Changes the show behind the desk's back. The parked fader must not pull the value back on the
  // next frame.
  desk.composition.layers[0].opacity = 0.1f;  // the mouse
  desk.send();
  EXPECT_EQ(desk.composition.layers[0].opacity, 0.1f);
  // One step from 200 to 201 is enough for the fader to take over.
  desk.send(9, 201);
  EXPECT_NEAR(desk.composition.layers[0].opacity, 201.0f / 255.0f, 1e-6);
  desk.send(1, 128);
  EXPECT_EQ(desk.composition.master_opacity, 128.0f / 255.0f);

  // A reset primes again.
  desk.state.reset();
  // The master drops from 128 to 0, but this frame only primes after the reset, so the opacity
  // keeps its old value.
  desk.send(1, 0);
  EXPECT_EQ(desk.composition.master_opacity, 128.0f / 255.0f);
}

TEST(DmxApply, TriggersFireOnTheSecondFrameOnce) {
  struct Step {
    std::uint8_t value;
    std::optional<std::uint64_t> playing;  // layer 0's column after the frame
    std::uint64_t triggers;                // layer 0's trigger count after it
  };
  // Column trigger on channel 2.
  const std::vector<Step> column = {
      {3, std::nullopt, 0}, {3, 2, 1}, {3, 2, 1}, {0, 2, 1}, {0, 2, 1}, {3, 2, 1}, {3, 2, 2},
      {5, 2, 2},            {4, 2, 2}, {4, 3, 3}, {9, 3, 3}, {9, 3, 3},
  };
  // In the table, the pair of zeros fires without stopping layer 0 and rearms column 3, which then
  // raises the count to 2. The single 5 is passed over, and the pair of nines fires but lies past
  // the eight columns.
  Desk desk;
  desk.send();  // primes
  for (std::size_t i = 0; i < column.size(); ++i) {
    SCOPED_TRACE("column step " + std::to_string(i));
    desk.send(2, column[i].value);
    EXPECT_EQ(desk.composition.layers[0].playing, column[i].playing);
    EXPECT_EQ(desk.composition.layers[0].trigger_count, column[i].triggers);
  }
  // Column 3 (index 2) is empty on layer 1, and layer 3 has only five cells: both stop.
  desk.composition.layers[1].trigger(0);
  // Both layers are started by hand, so that a later empty player proves a stop and not a layer
  // that never ran.
  desk.composition.layers[3].trigger(0);
  // The last fired value is 9 from the table, so 3 is new again and fires on the second send.
  desk.send(2, 3);
  desk.send(2, 3);
  EXPECT_EQ(desk.composition.layers[0].playing, 2u);
  EXPECT_FALSE(desk.composition.layers[1].playing);
  // Column 8 is index 7: past the five cells of layer 3, but filled on layer 2.
  desk.send(2, 8);
  desk.send(2, 8);
  EXPECT_FALSE(desk.composition.layers[3].playing);
  EXPECT_EQ(desk.composition.layers[2].playing, 7u);

  // Clip trigger of layer 1 (channel 18): 0 stops, an empty cell or a number past the cells
  // changes nothing.
  Desk clips;
  clips.send();
  // Layer 1's block starts at 1 + 8 + 8 = 17, so its clip trigger is channel 18. Value 2 plays
  // index 1.
  clips.send(18, 2);
  clips.send(18, 2);
  EXPECT_EQ(clips.composition.layers[1].playing, 1u);
  clips.send(18, 3);
  clips.send(18, 3);
  EXPECT_EQ(clips.composition.layers[1].playing, 1u) << "cell 3 of layer 1 is empty";
  // 200 is past the eight cells, so it leaves the clip running, unlike 0 below.
  clips.send(18, 200);
  clips.send(18, 200);
  EXPECT_EQ(clips.composition.layers[1].playing, 1u);
  clips.send(18, 0);
  clips.send(18, 0);
  EXPECT_FALSE(clips.composition.layers[1].playing);
  EXPECT_FALSE(clips.composition.layers[0].playing) << "other layers are untouched";
}

TEST(DmxApply, ClockChannelsActOnUpwardCrossingsAndTempoCarriesOn) {
  struct Case {
    // The channel's value in the priming frame, which is the "before" of the first entry in
    // values.
    std::uint8_t primed;
    std::vector<std::uint8_t> values;
    int acts;
  };
  const std::vector<Case> crossings = {
      {127, {128}, 1}, {128, {255}, 0}, {255, {128}, 0}, {0, {255}, 1}, {255, {0, 255}, 1}, {0, {127, 127}, 0},
  };
  // With start 1 these are the offsets 2, 3 and 4: tap, resync and stop all.
  for (std::uint16_t channel : {3, 4, 5}) {
    for (const Case& c : crossings) {
      Desk desk;
      for (Layer& l : desk.composition.layers) l.trigger(0);
      desk.send(channel, c.primed);
      int stops = 0;
      for (std::uint8_t v : c.values) {
        // A stop shows only as a change from playing to not playing, so the state is noted before
        // each send.
        const bool was_playing = desk.composition.layers[0].playing.has_value();
        desk.send(channel, v);
        if (was_playing && !desk.composition.layers[0].playing) ++stops;
        // Restarts the layers, so that a stop at the next value can be seen as well.
        for (Layer& l : desk.composition.layers) l.trigger(0);
      }
      // Each channel has its own counter, so one table serves all three. For example, 255 then 0
      // then 255 counts one act: the fall does nothing, the rise crosses 128.
      const int acts = channel == 3 ? desk.tempo.taps : channel == 4 ? desk.tempo.resyncs : stops;
      EXPECT_EQ(acts, c.acts) << "channel " << channel << " primed at " << int(c.primed);
    }
  }

  // Value + 40 gives the tempo: 1 is 41 and 255 is 295. The final 0 leaves 295 in place.
  const std::vector<std::pair<std::uint8_t, float>> tempos = {{80, 120.0f}, {1, 41.0f}, {255, 295.0f}, {0, 295.0f}};
  Desk desk;
  desk.send();
  for (const auto& [v, bpm] : tempos) {
    desk.send(7, v);
    EXPECT_EQ(desk.tempo.bpm(), bpm) << int(v);
  }
  EXPECT_EQ(desk.tempo.tempo_changes, 2) << "80 matches the clock's 120 already; 0 is ignored";
}

TEST(DmxApply, FullLayerChannelsSetBlendScaleRotationSpeedAndEffects) {
  Desk desk;
  // Exactly one effect, so that channel 13 has a target and channel 14, the second effect, has
  // none.
  desk.composition.layers[0].effects.resize(1);
  desk.composition.master_effects.resize(1);
  // Cell 4 plays, which is the clip the speed cases read.
  desk.composition.layers[0].trigger(4);
  // Primes the channels at 77, a value no case uses, so the first case on each channel counts as a
  // move. Later cases on the same channel must differ from the one before them.
  for (std::uint16_t channel = 6; channel <= 16; ++channel) desk.set(channel, 77);
  desk.set(10, 0);  // no clip trigger
  desk.send();
  struct Case {
    std::uint16_t channel;
    std::uint8_t value;
    std::function<float(const Composition&)> read;
    float expected;
  };
  // The enum is read as a float so that one table can hold every kind of setting.
  auto blend = [](const Composition& c) { return static_cast<float>(c.layers[0].blend); };
  auto scale = [](const Composition& c) { return c.layers[0].transform.scale; };
  auto rotation = [](const Composition& c) { return c.layers[0].transform.rotation; };
  const std::vector<Case> cases = {
      {12, 31, blend, static_cast<float>(BlendMode::Normal)},
      {12, 32, blend, static_cast<float>(BlendMode::Add)},
      {12, 224, blend, static_cast<float>(BlendMode::Darken)},
      {12, 255, blend, static_cast<float>(BlendMode::Darken)},
      {15, 0, scale, 0.01f},
      {15, 64, scale, 1.0f},
      {15, 128, scale, 2.0f},
      {16, 0, rotation, -180.0f},
      {16, 1, rotation, -180.0f},
      {16, 128, rotation, 0.0f},
      {16, 255, rotation, 180.0f},
      {11, 0, [](const Composition& c) { return c.layers[0].clips[4]->speed; }, 0.0f},
      {11, 128, [](const Composition& c) { return c.layers[0].clips[4]->speed; }, 2.0f},
      {13, 51, [](const Composition& c) { return c.layers[0].effects[0].amount; }, 0.2f},
      {6, 255, [](const Composition& c) { return c.master_effects[0].amount; }, 1.0f},
  };
  for (const Case& c : cases) {
    desk.send(c.channel, c.value);
    EXPECT_NEAR(c.read(desk.composition), c.expected, 1e-5) << "channel " << c.channel << " value " << int(c.value);
  }
  // Effect 2 on a layer with one effect, and speed on a layer playing nothing, do nothing.
  desk.send(14, 99);
  EXPECT_EQ(desk.composition.layers[0].effects.size(), 1u);
  desk.composition.layers[1].stop();
  // A copy of the whole show, so the comparison below also catches a change in any other layer or
  // clip.
  const Composition before = desk.composition;
  // Channel 19 is the speed of layer 1, whose block starts at 17.
  desk.send(19, 200);
  EXPECT_EQ(desk.composition, before);
}

TEST(DmxApply, RgbDrivesDimmerSpeedAndColourOfPlayingClips) {
  Desk desk;
  desk.mode = PatchMode::Rgb;
  // Plays cell 1, so speed and colour must land in clips[1].
  desk.composition.layers[0].trigger(1);
  desk.send();
  desk.set(1, 51);    // master
  desk.set(2, 102);   // layer 0 dimmer
  desk.set(3, 32);    // speed
  desk.set(4, 255);   // red
  desk.set(5, 0);
  desk.set(6, 51);    // blue
  desk.set(7, 255);   // layer 1 dimmer
  desk.set(9, 255);   // layer 1 red: plays nothing
  // The moves arrive in one frame. The results follow from 51 / 255 = 0.2, 102 / 255 = 0.4 and 32
  // / 64 = 0.5.
  desk.send();
  const Composition& c = desk.composition;
  EXPECT_NEAR(c.master_opacity, 0.2f, 1e-6);
  EXPECT_NEAR(c.layers[0].opacity, 0.4f, 1e-6);
  EXPECT_EQ(c.layers[0].clips[1]->speed, 0.5f);
  // Green was 0 in both frames, so the clip keeps its own 1.0 there.
  EXPECT_EQ(c.layers[0].clips[1]->color, (Color{1.0f, 1.0f, 0.2f})) << "green did not move";
  EXPECT_EQ(c.layers[1].opacity, 1.0f);
  EXPECT_EQ(c.layers[1].clips[0]->color, (Color{1.0f, 1.0f, 1.0f}));
  EXPECT_EQ(desk.tempo.taps, 0);
}

TEST(DmxApply, StopsAtChannel512AndAtTheFixedPatchSize) {
  // Rgb from 500 with four layers: layer 2's block is 511..515, only its dimmer and speed exist.
  Desk rgb;
  rgb.mode = PatchMode::Rgb;
  rgb.start = 500;
  // Every layer plays, so the speed on channel 512 has a clip to act on.
  for (Layer& l : rgb.composition.layers) l.trigger(0);
  rgb.send();
  rgb.set(511, 255);
  rgb.set(512, 128);
  rgb.send();
  EXPECT_EQ(rgb.composition.layers[2].opacity, 1.0f);
  // Full opacity was also the starting value, so the move to 0 is what proves that the dimmer
  // works.
  rgb.send(511, 0);
  EXPECT_EQ(rgb.composition.layers[2].opacity, 0.0f);
  EXPECT_EQ(rgb.composition.layers[2].clips[0]->speed, 2.0f);
  // Layer 3 would start at 516, past the last channel, and stays as it was.
  EXPECT_EQ(rgb.composition.layers[3].opacity, 1.0f);

  // Full from 510: master, column trigger and tap exist.
  Desk full;
  full.start = 510;
  full.send();
  full.send(510, 51);
  EXPECT_NEAR(full.composition.master_opacity, 0.2f, 1e-6);
  // Sent twice for the debounce; the tap on 512 below needs a single frame, as it acts on the
  // crossing from 0 to 200.
  full.send(511, 2);
  full.send(511, 2);
  EXPECT_EQ(full.composition.layers[0].playing, 1u);
  full.send(512, 200);
  EXPECT_EQ(full.tempo.taps, 1);

  // A start address of 0 is 1; above 512 is 512.
  EXPECT_EQ(effective_start(0), 1);
  EXPECT_EQ(effective_start(600), 512);

  // A patch of two layers leaves layers 2 and 3 to the mouse and MIDI.
  Desk fixed;
  fixed.patched = 2;
  fixed.send();
  // Channels 9, 17, 25 and 33 are the opacities of layers 0 to 3. All four move, and the last two
  // must be left alone.
  fixed.set(9, 10);
  fixed.set(17, 10);
  fixed.set(25, 10);
  fixed.set(33, 10);
  fixed.send();
  EXPECT_NEAR(fixed.composition.layers[1].opacity, 10.0f / 255.0f, 1e-6);
  EXPECT_EQ(fixed.composition.layers[2].opacity, 1.0f);
  EXPECT_EQ(fixed.composition.layers[3].opacity, 1.0f);
}

TEST(DmxPatchSheet, ListsRowsUpTo512AndCopiesAsText) {
  const std::vector<std::string> names = {"Back", "Front", "Top", "Extra"};
  const std::vector<PatchRow> full = dmx_patch_sheet(1, PatchMode::Full, {"Back"});
  // Eight composition rows and eight for the one layer.
  ASSERT_EQ(full.size(), 16u);
  EXPECT_EQ(full[0], (PatchRow{"Comp: Master dimmer", 1, "0-255 = 0-100%"}));
  EXPECT_EQ(full[7], (PatchRow{"Comp: (reserved)", 8, ""}));
  // Index 11 is the layer's fourth row, after the eight of the composition.
  EXPECT_EQ(full[11].label, "Back: Blend mode");
  EXPECT_EQ(full[15], (PatchRow{"Back: Rotation", 16, "0 = -180\u00b0, 128 = 0\u00b0, 255 = +180\u00b0"}));

  const std::vector<PatchRow> late = dmx_patch_sheet(510, PatchMode::Full, names);
  ASSERT_EQ(late.size(), 8u) << "the composition block whole, no layer rows";
  // The composition rows run from 510 to 517, so the layer rows would start at 518 and are
  // dropped.
  EXPECT_EQ(late.back().channel, 517);

  const std::vector<PatchRow> rgb = dmx_patch_sheet(500, PatchMode::Rgb, names);
  EXPECT_EQ(rgb.back(), (PatchRow{"Top: Speed", 512, "64 = 1x, 128 = 2x, 255 \u2248 4x (playing clip)"}));
  // The master on 500, whole blocks for Back and Front up to 510, then two rows of Top on 511 and
  // 512. Extra gets none.
  EXPECT_EQ(rgb.size(), 1u + 5 + 5 + 2);

  EXPECT_EQ(patched_layer_names({"A", "B", "C"}, 2), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(patched_layer_names({"A"}, 3), (std::vector<std::string>{"A", "Layer 2 (not in show)", "Layer 3 (not in show)"}));
  // 8 + 8 * 3 = 32 here, and 1 + 5 * 2 = 11 below.
  EXPECT_EQ(patch_channel_count(PatchMode::Full, 3), 32u);
  EXPECT_EQ(patch_channel_count(PatchMode::Rgb, 2), 11u);

  const std::string text = patch_copy_text(PatchMode::Rgb, 1, 1, dmx_patch_sheet(1, PatchMode::Rgb, {"Back"}));
  // Compares the text whole, including the tabs and the missing line break after the last row.
  EXPECT_EQ(text,
            "Kavaleon DMX patch (RGB (master + dimmer, speed, RGB per layer)) - universe 1, start 1\n"
            "Ch\tFunction\tValues\n"
            "1\tComp: Master dimmer\t0-255 = 0-100%\n"
            "2\tBack: Dimmer\t0-255 = 0-100%\n"
            "3\tBack: Speed\t64 = 1x, 128 = 2x, 255 \u2248 4x (playing clip)\n"
            "4\tBack: Red\t0-255 (playing clip's colour)\n"
            "5\tBack: Green\t0-255\n"
            "6\tBack: Blue\t0-255");
}

}  // namespace
}  // namespace kv::artnet
