/*
 * Pins the behaviour of the composition model with exact values: the starter composition, trigger
 * rules, shader version chains, clips built from text, shaders and paths, and the repairs made by
 * sanitize_composition. Most tests start from default_composition(), change a few fields, call one
 * operation and compare what is left, so a change to the starter content can break tests far from
 * its own. The sanitizer tests feed in damaged values and spell out the repaired ones, which makes
 * their tables the place to look up limits and fallbacks.
 */
#include "model/composition.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kv {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(Composition, StarterComposition) {
  Composition c = default_composition();
  ASSERT_EQ(c.layers.size(), 3u);
  EXPECT_EQ(c.name, "Untitled");
  EXPECT_EQ(c.columns, 8u);
  // One above the highest id in use, 3, so the next added layer cannot collide with an existing
  // one.
  EXPECT_EQ(c.next_layer_id, 4u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(c.layers[i].id, i + 1);
    EXPECT_EQ(c.layers[i].name, "Layer " + std::to_string(i + 1));
    EXPECT_EQ(c.layers[i].clips.size(), 8u);
  }
  // Column 0 playing is an optional that holds 0, which differs from an empty optional. The layer
  // starts out playing, and its count already stands at 1.
  EXPECT_EQ(c.layers[0].playing, std::optional<std::uint64_t>(0));
  EXPECT_EQ(c.layers[0].trigger_count, 1u);
  EXPECT_FALSE(c.layers[1].playing.has_value());
  EXPECT_EQ(c.layers[1].blend, BlendMode::Multiply);
  EXPECT_EQ(c.layers[2].blend, BlendMode::Add);
  EXPECT_EQ(c.layers[2].opacity, 0.5f);
  const Clip& solid = *c.layers[2].clips[1];
  EXPECT_EQ(solid.name, "Solid Color");
  EXPECT_EQ(solid.source, ClipSource(Generator::Solid));
  EXPECT_EQ(solid.color, (Color{1.0f, 0.1f, 0.4f}));
  EXPECT_EQ(c.layers[0].clips[0]->speed, 0.6f);
  // TriggerRules depends on this cell being empty.
  EXPECT_FALSE(c.layers[2].clips[2].has_value());
}

// The one pair of trigger rules: every trigger, from the grid, the keys or a control, is these.
TEST(Composition, TriggerRules) {
  Composition c = default_composition();  // layer 0 plays column 0; layer 2 has no clip in column 2
  Layer& layer = c.layers[0];
  // Counts are compared with this starting value, so the rules below hold whatever count the
  // starter layer has.
  const std::uint64_t start = layer.trigger_count;
  layer.clip_time = 3.5;
  layer.trigger(0);  // the playing column again: a restart, which the engine sees as a new trigger
  EXPECT_EQ(layer.playing, 0u);
  EXPECT_EQ(layer.clip_time, 0.0);
  EXPECT_EQ(layer.trigger_count, start + 1);

  layer.trigger(1);  // another column: what the engine crossfades into when the layer has a transition
  EXPECT_EQ(layer.playing, 1u);
  EXPECT_EQ(layer.trigger_count, start + 2);

  layer.stop();  // a stop keeps the count, so the next trigger still counts as new
  EXPECT_FALSE(layer.playing.has_value());
  EXPECT_EQ(layer.trigger_count, start + 2);
  layer.trigger(1);
  EXPECT_EQ(layer.trigger_count, start + 3);

  layer.clip_time = 1.0;
  layer.trigger(5);  // an empty cell: the layer stops, nothing is counted
  EXPECT_FALSE(layer.playing.has_value());
  EXPECT_EQ(layer.trigger_count, start + 3);
  layer.trigger(99);  // a missing cell: the same
  EXPECT_FALSE(layer.playing.has_value());

  c.layers[2].trigger(0);
  c.trigger_column(2);
  EXPECT_EQ(c.layers[0].playing, 2u);
  EXPECT_EQ(c.layers[1].playing, 2u);
  EXPECT_FALSE(c.layers[2].playing.has_value()) << "its cell in column 2 is empty";
  // Read after the first column trigger has hit the empty cell, so the second one shows that
  // hitting an empty cell again leaves the count alone.
  const std::uint64_t count2 = c.layers[2].trigger_count;
  c.trigger_column(2);
  EXPECT_EQ(c.layers[2].trigger_count, count2);
}

TEST(Composition, AddColumnGivesEveryLayerOneEmptyCell) {
  Composition c = default_composition();
  // A full copy from before the change, so the old cells can be compared one by one afterwards.
  const Composition before = c;
  c.add_column();
  EXPECT_EQ(c.columns, 9u);
  for (std::size_t i = 0; i < c.layers.size(); ++i) {
    ASSERT_EQ(c.layers[i].clips.size(), 9u);
    EXPECT_FALSE(c.layers[i].clips[8].has_value());
    // The range has the old length of 8, so the new ninth cell stays out of the comparison and
    // must be checked separately above.
    EXPECT_TRUE(std::equal(before.layers[i].clips.begin(), before.layers[i].clips.end(), c.layers[i].clips.begin()));
  }
  // A new layer takes its width from the composition as it is now, 9 columns, not from the
  // starter's 8.
  add_layer(c);
  EXPECT_EQ(c.layers.back().clips.size(), 9u);
  EXPECT_EQ(c.layers.back().name, "Layer 4");
}

TEST(Composition, LoopModeLabels) {
  EXPECT_EQ(LoopMode::loop().label(), "Loop");
  EXPECT_EQ(LoopMode::bounce().label(), "Bounce");
  EXPECT_EQ(LoopMode::once().label(), "Once");
  // One beat is singular and other counts are plural, so 1 and 2 cover both wordings.
  EXPECT_EQ(LoopMode::every_beats(1).label(), "Every 1 beat");
  EXPECT_EQ(LoopMode::every_beats(2).label(), "Every 2 beats");
}

TEST(Composition, DisplayTables) {
  EXPECT_EQ(display_name(Generator::Solid), "Solid Color");
  EXPECT_EQ(knob_labels(Generator::Bars).b, "Beat Jump");
  EXPECT_EQ(display_name(EffectKind::Grain), "Film Grain");
  EXPECT_EQ(variant_name(EffectKind::Emboss), "Emboss");
  EXPECT_EQ(knob_labels(EffectKind::HueShift).b, "-");
  // Pins the numeric position of Emboss: adding or removing a kind ahead of it shifts the number
  // and fails here.
  EXPECT_EQ(static_cast<int>(EffectKind::Emboss), 29);
  EXPECT_EQ(display_name(TextMotion::Wipe), "Wipe (typewriter)");
  EXPECT_EQ(display_name(LineAdvance::Kind::Beats), "Next line every N beats");
  EXPECT_EQ(knob_labels(ClipSource(TextClip{})).a, "Enter time");
  EXPECT_EQ(color_label(ClipSource(ImageFile{"a.png"})), "Tint");
}

// Every shader made here has the same code, so two of them differ only by name and by the chain
// hung on them.
CustomShader shader(std::string name) {
  CustomShader s;
  s.name = std::move(name);
  s.code = "fn shade() {}";
  return s;
}

TEST(Composition, ShaderVersionChain) {
  CustomShader first = shader("first");
  CustomShader second = CustomShader::replace_keeping_previous(shader("second"), first);
  CustomShader carried = shader("third");
  // The replacement brings a history of its own. It must be discarded in favour of the replaced
  // shader, so the chain below reads third, second, first and "stray" is gone.
  carried.previous = shader("stray");
  CustomShader third = CustomShader::replace_keeping_previous(carried, second);
  ASSERT_EQ(third.previous_count(), 2u);
  EXPECT_EQ(third.previous->name, "second");
  EXPECT_EQ(third.previous->previous->name, "first");

  Clip clip = Clip::from_shader(third);
  Clip copy = clip;
  // Changes a shader two links down in the copy. The original must keep "first", which proves that
  // copying a clip copies the whole chain instead of sharing its links.
  std::get<CustomShader>(copy.source).previous->previous->name = "changed";
  EXPECT_EQ(std::get<CustomShader>(clip.source).previous->previous->name, "first");
  // The clips differ only at the end of their chains, so equality has to compare the chain to its
  // last link.
  EXPECT_NE(clip, copy);
}

TEST(Composition, ShaderVersionChainIsBounded) {
  CustomShader s = shader("v0");
  // Each round makes the previous result the history of the next version, so without a limit v100
  // would carry 100 older versions.
  for (int i = 1; i <= 100; ++i) s = CustomShader::replace_keeping_previous(shader("v" + std::to_string(i)), s);
  EXPECT_EQ(s.name, "v100");
  ASSERT_EQ(s.previous_count(), CustomShader::kMaxPreviousVersions);
  const CustomShader* oldest = &s;
  while (oldest->previous) oldest = oldest->previous.get();
  // From v99 down to v68 there are 32 older versions, which is the limit the count above is
  // compared with.
  EXPECT_EQ(oldest->name, "v68");  // the oldest versions were dropped
}

TEST(Composition, ClipConstructors) {
  Clip c = Clip::from_shader(shader("Waves"));
  EXPECT_EQ(c.name, "Waves");
  EXPECT_EQ(c.param_a, 0.5f);
  EXPECT_EQ(c.param_b, 0.5f);

  struct Case {
    std::string text;
    std::string name;
  };
  // The name is the first line that is not blank, trimmed and cut to 24 characters; text with no
  // such line is named "Text". Wide Unicode spaces count as blank too. The last row has 24
  // two-byte letters before "xyz" and keeps all 24, so the cut counts characters, not bytes.
  const Case cases[] = {
      {"  \n\t\r\n   This third line is rather long indeed  \nnext", "This third line is rathe"},
      {" \n \u3000 \n", "Text"},
      {"", "Text"},
      {"\xC3\xA9t\xC3\xA9 \xE2\x80\x83", "\xC3\xA9t\xC3\xA9"},
      {"\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
       "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9xyz",
       "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"
       "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9"},
  };
  for (const Case& k : cases) {
    TextClip t;
    t.text = k.text;
    Clip clip = Clip::text(t);
    EXPECT_EQ(clip.name, k.name) << k.text;
    EXPECT_EQ(clip.param_a, 0.3f);
    EXPECT_EQ(clip.param_b, 0.5f);
  }
}

TEST(Composition, SourceByExtension) {
  struct Case {
    const char* path;
    std::optional<ClipSource::Kind> kind;
    const char* name;
  };
  // The type follows from what stands after the last dot, in either case, and the name is the rest
  // of the file name: "loop.final.mp4" becomes "loop.final". A name that merely starts with a dot,
  // such as ".png", has no extension. A broken byte in the name turns into the replacement
  // character U+FFFD, while one in the extension makes the file unknown.
  const Case cases[] = {
      {"/media/CLIP.MP4", ClipSource::Kind::Video, "CLIP"},
      {"photo.JPEG", ClipSource::Kind::Image, "photo"},
      {"loop.final.mp4", ClipSource::Kind::Video, "loop.final"},
      {"shader.fs", ClipSource::Kind::Isf, "shader"},
      {"dir/..png", ClipSource::Kind::Image, "."},
      {"notes.txt", std::nullopt, ""},
      {".png", std::nullopt, ""},
      {"README", std::nullopt, ""},
      {"trailing.", std::nullopt, ""},
      {"/", std::nullopt, ""},
      {"a/..", std::nullopt, ""},
      {"bad\xFF.mov", ClipSource::Kind::Video, "bad\xEF\xBF\xBD"},
      {"x.p\xFFng", std::nullopt, ""},
  };
  for (const Case& k : cases) {
    std::optional<ClipSource> source = ClipSource::from_path(k.path);
    ASSERT_EQ(source.has_value(), k.kind.has_value()) << k.path;
    std::optional<Clip> clip = Clip::from_path(k.path);
    ASSERT_EQ(clip.has_value(), k.kind.has_value()) << k.path;
    // Both results were checked to be empty together, and the lines below dereference them, so
    // unknown files stop here.
    if (!source) continue;
    EXPECT_EQ(source->kind(), *k.kind) << k.path;
    EXPECT_EQ(clip->name, k.name) << k.path;
    // Clips made from files start with the second knob at 0, unlike shader and text clips, which
    // start it at 0.5.
    EXPECT_EQ(clip->param_a, 0.5f);
    EXPECT_EQ(clip->param_b, 0.0f);
  }
}

TEST(Composition, IsfDefaultsFromProvider) {
  // Plays the part of reading a shader file: "good.fs" has four defaults, and for other paths it
  // reports that there are none.
  IsfDefaults defaults = [](const std::filesystem::path& p) -> std::optional<std::vector<float>> {
    if (p == "good.fs") return std::vector<float>{1, 2, 3, 4};
    return std::nullopt;
  };
  std::optional<ClipSource> source = ClipSource::from_path("good.fs", defaults);
  EXPECT_EQ(std::get<IsfClip>(*source).values, (std::vector<float>{1, 2, 3, 4}));
  // When the defaults can't be had, the path still gives a source, just with no values.
  EXPECT_TRUE(std::get<IsfClip>(*ClipSource::from_path("bad.fs", defaults)).values.empty());

  IsfClip clip{"good.fs", {9, 8}};
  clip.fill_defaults(defaults);
  // Filling adds only what is missing at the end: the two present values stay, and the defaults at
  // positions 2 and 3 follow them.
  EXPECT_EQ(clip.values, (std::vector<float>{9, 8, 3, 4}));
  IsfClip longer{"good.fs", {9, 8, 7, 6, 5}};
  longer.fill_defaults(defaults);
  // A list longer than the defaults is not shortened here; bounding it is left to
  // sanitize_composition.
  EXPECT_EQ(longer.values.size(), 5u);
  IsfClip unreadable{"bad.fs", {9}};
  unreadable.fill_defaults(defaults);
  EXPECT_EQ(unreadable.values, (std::vector<float>{9}));
}

Clip clip_with_points(float in, float out) {
  // The .png ending makes from_path return a clip, which the dereference needs. The points are set
  // directly, so they can be out of range or reversed.
  Clip clip = *Clip::from_path("a.png");
  clip.playback.in_point = in;
  clip.playback.out_point = out;
  return clip;
}

TEST(Sanitize, EmptyComposition) {
  Composition c;
  c.columns = 0;
  c.next_layer_id = 0;
  sanitize_composition(c);
  // Both the column count and the next id have a floor of 1.
  EXPECT_EQ(c.columns, 1u);
  EXPECT_EQ(c.next_layer_id, 1u);
}

TEST(Sanitize, TopLevelValues) {
  struct Case {
    float bpm, master_opacity, crossfader;
    std::uint32_t width, height;
    float bpm_out, opacity_out, crossfader_out;
    std::uint32_t width_out, height_out;
  };
  // Finite values are clamped: bpm to 20..400, the two faders to 0..1, width to 16..7680 and
  // height to 16..4320. Values that are not finite fall back to 120, 1 and 0.5 instead, so a bpm
  // of minus infinity gives 120 and not 20.
  const Case cases[] = {
      {0, 2, -1, 0, 10000, 20, 1, 0, 16, 4320},
      {kInf, kNaN, kNaN, 1280, 720, 120, 1, 0.5f, 1280, 720},
      {-kInf, -3, 3, 9000, 15, 120, 0, 1, 7680, 16},
      {500, 0.25f, 0.75f, 16, 4320, 400, 0.25f, 0.75f, 16, 4320},
  };
  for (const Case& k : cases) {
    Composition c = default_composition();
    c.bpm = k.bpm;
    c.master_opacity = k.master_opacity;
    c.crossfader = k.crossfader;
    c.width = k.width;
    c.height = k.height;
    sanitize_composition(c);
    EXPECT_EQ(c.bpm, k.bpm_out);
    EXPECT_EQ(c.master_opacity, k.opacity_out);
    EXPECT_EQ(c.crossfader, k.crossfader_out);
    EXPECT_EQ(c.width, k.width_out);
    EXPECT_EQ(c.height, k.height_out);
  }
}

TEST(Sanitize, DuplicateLayerIds) {
  Composition c = default_composition();
  c.layers[0].id = 5;
  c.layers[1].id = 5;
  c.layers[2].id = 2;
  c.next_layer_id = 1;
  sanitize_composition(c);
  EXPECT_EQ(c.layers[0].id, 5u);
  // The first holder of an id keeps it and the later one gets a new id above the highest in use: 5
  // is the highest, so 6. The next id then moves on to 7, although it came in as 1.
  EXPECT_EQ(c.layers[1].id, 6u);
  EXPECT_EQ(c.layers[2].id, 2u);
  EXPECT_EQ(c.next_layer_id, 7u);
}

TEST(Sanitize, LargestPossibleLayerIdKeepsIdsUnique) {
  Composition c = default_composition();
  // There is no id above this one, and adding 1 would wrap to 0. The layers therefore come out
  // numbered from 1, and the next id is 4.
  c.layers[0].id = UINT64_MAX;
  c.layers[1].id = UINT64_MAX;
  sanitize_composition(c);
  EXPECT_EQ(c.layers[0].id, 1u);
  EXPECT_EQ(c.layers[1].id, 2u);
  EXPECT_EQ(c.layers[2].id, 3u);
  EXPECT_EQ(c.next_layer_id, 4u);
  add_layer(c);
  EXPECT_EQ(c.layers[3].id, 4u);
}

TEST(Sanitize, ColumnsAndLayerCounts) {
  Composition c = default_composition();
  c.columns = 300;
  // 3 starter layers and 97 new ones make 100. They are added while the column count is 300, so
  // the sanitizer meets rows that are too long as well as rows that are too short.
  for (int i = 0; i < 97; ++i) add_layer(c);
  ASSERT_EQ(c.layers.size(), 100u);
  c.layers[0].clips.resize(3);
  sanitize_composition(c);
  EXPECT_EQ(c.columns, 256u);
  ASSERT_EQ(c.layers.size(), 64u);
  // The first 64 layers survive and the surplus is cut from the end.
  EXPECT_EQ(c.layers[63].name, "Layer 64");
  for (const Layer& layer : c.layers) EXPECT_EQ(layer.clips.size(), 256u);

  Composition five = default_composition();
  five.columns = 5;
  five.layers[0].clips.resize(3);
  sanitize_composition(five);
  ASSERT_EQ(five.layers[0].clips.size(), 5u);
  // Cell 2 was among the three kept cells and still has its clip. Cell 3 was added by the padding,
  // so it is empty even though the starter row had more cells.
  EXPECT_TRUE(five.layers[0].clips[2].has_value());
  EXPECT_FALSE(five.layers[0].clips[3].has_value());
  EXPECT_EQ(five.layers[1].clips.size(), 5u);
}

TEST(Sanitize, PlaybackPoints) {
  struct Case {
    float in, out, in_out, out_out;
  };
  // The points are held to 0..1 and at least 0.01 apart. A pair that is too close or reversed is
  // spread around its middle: 0.8 and 0.2 have the middle 0.5 and become 0.495 and 0.505. At the
  // edges the range is pushed inwards, so 1 and 1 become 0.99 and 1. A NaN in-point with out-point
  // 1 ends up as that same short range.
  const Case cases[] = {
      {0.5f, 0.5f, 0.495f, 0.505f}, {0.8f, 0.2f, 0.495f, 0.505f}, {1, 1, 0.99f, 1},
      {0, 0, 0, 0.01f},             {kNaN, 1, 0.99f, 1},          {-1, 2, 0, 1},
      {0.25f, 0.75f, 0.25f, 0.75f},
  };
  for (const Case& k : cases) {
    Composition c = default_composition();
    c.layers[0].clips[3] = clip_with_points(k.in, k.out);
    sanitize_composition(c);
    const Playback& p = c.layers[0].clips[3]->playback;
    EXPECT_NEAR(p.in_point, k.in_out, 1e-6f) << k.in << " " << k.out;
    EXPECT_NEAR(p.out_point, k.out_out, 1e-6f) << k.in << " " << k.out;
    EXPECT_GE(p.out_point - p.in_point, 0.01f - 1e-6f);
  }
}

TEST(Sanitize, ClipValues) {
  Composition c = default_composition();
  Clip beats = clip_with_points(0, 1);
  beats.playback.mode = LoopMode::every_beats(0);
  beats.speed = kNaN;
  Clip many = beats;
  many.playback.mode = LoopMode::every_beats(1000);
  many.speed = 20;
  IsfClip isf{"x.fs", std::vector<float>(40, 0.5f)};
  isf.values[3] = kInf;
  // Lies beyond the 32 values that are kept, so it goes with the cut, while the infinity at index
  // 3 has to be replaced by 0.
  isf.values[35] = kNaN;
  Clip isf_clip = clip_with_points(0, 1);
  isf_clip.source = isf;
  c.layers[0].clips[4] = beats;
  c.layers[0].clips[5] = many;
  c.layers[0].clips[6] = isf_clip;
  c.layers[1].opacity = kNaN;
  c.layers[1].transition_secs = 100;
  c.layers[2].transition_secs = kInf;
  sanitize_composition(c);
  EXPECT_EQ(c.layers[0].clips[4]->playback.mode, LoopMode::every_beats(1));
  EXPECT_EQ(c.layers[0].clips[4]->speed, 1.0f);
  // Beat counts are held to 1..256: the 0 above became 1, and 1000 becomes 256.
  EXPECT_EQ(c.layers[0].clips[5]->playback.mode, LoopMode::every_beats(256));
  EXPECT_EQ(c.layers[0].clips[5]->speed, 8.0f);
  const auto& values = std::get<IsfClip>(c.layers[0].clips[6]->source).values;
  ASSERT_EQ(values.size(), 32u);
  EXPECT_EQ(values[3], 0.0f);
  EXPECT_EQ(values[4], 0.5f);
  EXPECT_EQ(c.layers[1].opacity, 1.0f);
  EXPECT_EQ(c.layers[1].transition_secs, 30.0f);
  // An infinite transition falls back to 0; the finite 100 above was clamped to the maximum of 30.
  EXPECT_EQ(c.layers[2].transition_secs, 0.0f);
}

TEST(Sanitize, IsfValuesAreToppedUpFromTheFileThenBounded) {
  IsfDefaults defaults = [](const std::filesystem::path&) -> std::optional<std::vector<float>> {
    return std::vector<float>(40, 7.0f);
  };
  Composition c = default_composition();
  Clip clip = clip_with_points(0, 1);
  clip.source = IsfClip{"x.fs", {1, kInf}};
  c.layers[0].clips[4] = clip;
  sanitize_composition(c, defaults);
  const auto& values = std::get<IsfClip>(c.layers[0].clips[4]->source).values;
  ASSERT_EQ(values.size(), 32u);
  EXPECT_EQ(values[0], 1.0f);
  // The infinity counts as a present value, so topping up skips it and it is later replaced by 0,
  // not by the file's 7. The 38 added values bring the list to 40 before it is cut to 32.
  EXPECT_EQ(values[1], 0.0f);
  EXPECT_EQ(values[2], 7.0f);
}

TEST(Sanitize, ShaderChainsFromOldFilesAreBounded) {
  CustomShader s{"v0", "", "", "-", "-", {}};
  for (int i = 1; i <= 50; ++i) {
    CustomShader next{"v" + std::to_string(i), "", "", "-", "-", {}};
    // Links the chain by hand, because replace_keeping_previous would apply the limit itself. The
    // result has 50 older versions, more than the sanitizer may leave.
    next.previous = std::move(s);
    s = std::move(next);
  }
  Composition c = default_composition();
  c.layers[0].clips[4] = Clip::from_shader(s);
  // Effects can hold a shader as well, so the same long chain goes into a clip and an effect to
  // prove that both are cut.
  c.master_effects.push_back(Effect{EffectKind::Blur, true, 0.5f, 0.5f, false, s});
  sanitize_composition(c);
  EXPECT_EQ(std::get<CustomShader>(c.layers[0].clips[4]->source).previous_count(), CustomShader::kMaxPreviousVersions);
  EXPECT_EQ(c.master_effects[0].custom->previous_count(), CustomShader::kMaxPreviousVersions);
  // The current version stays on top, so the cut happens at the old end of the chain.
  EXPECT_EQ(c.master_effects[0].custom->name, "v50");
}

}  // namespace
}  // namespace kv
