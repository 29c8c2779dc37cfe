// The inspector's edits without a GUI: the effect table, the chains' deferred edits and requests,
// where a refine job lands, In / Out, loop modes, source lines, the layer menu, the AI
// clip box, text clips, ISF values and the one undo step of a rename.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "app/app_test_support.h"
#include "app/inspector_edits.h"
#include "isf/isf.h"
#include "platform/test_dir.h"
#include "text/text.h"

namespace kv {
namespace {

using namespace testing_support;

TEST(EffectKindTable, EveryKindHasItsNameKnobsAndNewValues) {
  // What one kind is expected to show and to start with. A row does not hold the enumerator
  // itself: it is matched by position, so the rows have to stand in the order of
  // all_effect_kinds().
  struct Row {
    const char* variant;
    const char* display;
    const char* amount_label;
    const char* param_label;
    float amount;
    float param;
  };
  const Row rows[] = {
      {"HueShift", "Hue Shift", "Shift", "-", 0.3f, 0},
      {"Invert", "Invert", "Mix", "-", 1, 0},
      {"Pixelate", "Pixelate", "Size", "-", 0.3f, 0},
      {"Kaleidoscope", "Kaleidoscope", "Spin", "Segments", 0.2f, 0.3f},
      {"Mirror", "Mirror", "Mix", "Vertical", 1, 0},
      {"RgbSplit", "RGB Split", "Offset", "Angle", 0.3f, 0},
      {"Posterize", "Posterize", "Amount", "-", 0.3f, 0},
      {"Wave", "Wave", "Amplitude", "Frequency", 0.3f, 0.3f},
      {"ZoomRotate", "Zoom / Rotate", "Rotate", "Zoom", 0, 0},
      {"BrightnessContrast", "Brightness / Contrast", "Brightness", "Contrast", 0.5f, 0.5f},
      {"Edges", "Edge Detect", "Mix", "Glow", 1, 0},
      {"Blur", "Blur", "Radius", "-", 0.3f, 0},
      {"Vignette", "Vignette", "Amount", "Softness", 0.5f, 0.5f},
      {"Tile", "Tile", "Mix", "Count", 1, 0.3f},
      {"Colorize", "Colorize", "Mix", "Hue", 1, 0.6f},
      {"Glitch", "Glitch", "Amount", "Slices", 0.5f, 0.5f},
      {"Scanlines", "Scanlines", "Amount", "Density", 0.5f, 0.5f},
      {"Twirl", "Twirl", "Twist", "Radius", 0.5f, 0.5f},
      {"Threshold", "Threshold", "Mix", "Level", 1, 0.3f},
      {"Strobe", "Strobe", "Amount", "Rate", 1, 0.25f},
      {"Bloom", "Bloom", "Amount", "Radius", 0.6f, 0.4f},
      {"Halftone", "Halftone", "Mix", "Size", 1, 0.5f},
      {"Grain", "Film Grain", "Amount", "Size", 0.4f, 0.2f},
      {"Sharpen", "Sharpen", "Amount", "Radius", 0.5f, 0.3f},
      {"Fisheye", "Fisheye", "Curve", "Strength", 0.8f, 0.5f},
      {"RadialBlur", "Radial Blur", "Amount", "Twist", 0.5f, 0},
      {"Duotone", "Duotone", "Mix", "Hue", 1, 0.5f},
      {"Solarize", "Solarize", "Mix", "Level", 1, 0.5f},
      {"Shake", "Shake", "Amount", "Rate", 0.3f, 0.5f},
      {"Emboss", "Emboss", "Mix", "Depth", 1, 0.5f},
  };
  const auto& table = EFFECT_KIND_TABLE;
  // Both sizes are asserted before the loop, which indexes the rows and the table with the same
  // counter. A new kind without a row stops the test here instead of reading past the array.
  ASSERT_EQ(std::size(rows), kEffectKindCount);
  ASSERT_EQ(table.size(), kEffectKindCount);
  for (std::size_t i = 0; i < kEffectKindCount; ++i) {
    SCOPED_TRACE(rows[i].variant);
    // The kind comes from the enumeration and not from the table, so a table entry in the wrong
    // place shows up as a mismatch.
    const EffectKind kind = all_effect_kinds()[i];
    EXPECT_EQ(table[i].kind, kind) << "the table follows the enumeration's order";
    EXPECT_EQ(variant_name(kind), rows[i].variant);
    EXPECT_EQ(display_name(kind), rows[i].display);
    EXPECT_EQ(knob_labels(kind).a, rows[i].amount_label);
    EXPECT_EQ(knob_labels(kind).b, rows[i].param_label);
    // Besides the two knob values, a new effect has to be switched on, free of beat sync and
    // without a custom shader, whatever its kind.
    const Effect effect = Effect::of_kind(kind);
    EXPECT_EQ(effect.kind, kind);
    EXPECT_TRUE(effect.enabled);
    EXPECT_FALSE(effect.beat_sync);
    EXPECT_FALSE(effect.custom.has_value());
    EXPECT_FLOAT_EQ(effect.amount, rows[i].amount);
    EXPECT_FLOAT_EQ(effect.param, rows[i].param);
  }
}

// With a code the effect also gets a shader called "fx " plus that code: "blur" gives the name "fx
// blur" and the code "blur". The refine tests look effects up by the name and compare chains by
// the code. Without a code, custom stays empty.
Effect named_effect(EffectKind kind, std::optional<std::string> ai_code = std::nullopt) {
  Effect effect = Effect::of_kind(kind);
  if (ai_code) effect.custom = named_shader("fx " + *ai_code, *ai_code);
  return effect;
}

std::vector<EffectKind> kinds_of(const std::vector<Effect>& chain) {
  std::vector<EffectKind> kinds;
  for (const Effect& effect : chain) kinds.push_back(effect.kind);
  return kinds;
}

TEST(EffectChainEdits, RemoveThenMoveThenAddInOneFrame) {
  using K = EffectKind;
  // The four kinds differ from each other, so the list of kinds alone shows which entry went
  // where.
  const std::vector<K> start = {K::Blur, K::Wave, K::Invert, K::Tile};
  struct Case {
    const char* what;
    ChainEdits edits;
    std::optional<K> added;  // chosen in the menu after the rows
    std::vector<K> expected;
  };
  // The combined cases pin the order. Removing 0 leaves Wave, Invert, Tile, and swapping 0 and 1
  // then gives Invert, Wave, Tile; with the swap first, the result would be Blur, Invert, Tile. An
  // index is judged against the chain as it stands at that step, so a swap of 2 and 3 fails once
  // only three entries are left.
  const Case cases[] = {
      {"nothing", {}, std::nullopt, start},
      {"move down", {std::nullopt, std::make_pair(0, 1)}, std::nullopt, {K::Wave, K::Blur, K::Invert, K::Tile}},
      {"move up", {std::nullopt, std::make_pair(3, 2)}, std::nullopt, {K::Blur, K::Wave, K::Tile, K::Invert}},
      {"remove", {2, std::nullopt}, std::nullopt, {K::Blur, K::Wave, K::Tile}},
      {"remove first, then the move on the shorter chain", {0, std::make_pair(0, 1)}, std::nullopt,
       {K::Invert, K::Wave, K::Tile}},
      {"a move past the end after a removal is ignored", {1, std::make_pair(2, 3)}, std::nullopt,
       {K::Blur, K::Invert, K::Tile}},
      {"a removal past the end is ignored", {7, std::nullopt}, std::nullopt, start},
      {"remove, move and add", {3, std::make_pair(1, 2)}, K::Strobe, {K::Blur, K::Invert, K::Wave, K::Strobe}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestApp app;
    std::vector<Effect>& chain = app->composition.master_effects;
    chain.clear();
    for (K kind : start) chain.push_back(Effect::of_kind(kind));
    apply_chain_edits(chain, c.edits);
    // The addition comes after the edits, as the menu follows the rows. In the last case removing
    // Tile and swapping 1 and 2 gives Blur, Invert, Wave, and Strobe then goes to the end.
    if (c.added) chain.push_back(Effect::of_kind(*c.added));
    EXPECT_EQ(kinds_of(chain), c.expected);
  }
}

TEST(EffectChainRequests, WriteWithAiSwitchesTheAiBarAndRefineExplainsWhyItCannotStart) {
  const std::pair<EffectChainRef, EffectTarget> chains[] = {
      {{EffectTarget::SelectedClip, 1, 0}, EffectTarget::SelectedClip},
      {{EffectTarget::SelectedLayer, 1, 0}, EffectTarget::SelectedLayer},
      {{EffectTarget::MasterOutput}, EffectTarget::MasterOutput},
  };
  for (const auto& [chain, target] : chains) {
    TestApp app;
    app->ai_mode = AiMode::Image;
    // Mode and target start at values other than the expected ones, so the checks below pass only
    // if the request really wrote them.
    app->ai_effect_target = target == EffectTarget::MasterOutput ? EffectTarget::SelectedClip : EffectTarget::MasterOutput;
    apply_chain_request(*app.app, chain, EffectChainRequest::write_with_ai());
    EXPECT_EQ(app->ai_mode, AiMode::Effect);
    EXPECT_EQ(app->ai_effect_target, target);
    EXPECT_TRUE(app->focus_ai_prompt);

    // With the AI not allowed, a refine cannot start a job. That leaves the status text as the
    // thing that tells the two requests below apart.
    EXPECT_FALSE(ai_allowed(*app.app)) << "no key, no shader model";
    // The status is still empty after the blank text, although the AI is unavailable, so blank
    // text is turned away before availability is reported. The same request with a real word gets
    // the message.
    apply_chain_request(*app.app, chain, EffectChainRequest::refine(named_shader("a", "code"), "   "));
    EXPECT_EQ(app->ai_status, "") << "a blank text asks nothing";
    apply_chain_request(*app.app, chain, EffectChainRequest::refine(named_shader("a", "code"), " slower "));
    EXPECT_EQ(app->ai_status, kPickShaderModel);
    EXPECT_FALSE(app->ai_job.has_value());
  }
}

// A refine job's result lands on the first effect of its chain whose shader still has the name
// it had when the change was asked for, wherever the chain's edits moved it meanwhile; with no
// such effect it becomes a new one at the end.
TEST(RefineJob, LandsOnTheFirstEffectWithTheRememberedName) {
  struct Case {
    const char* what;
    std::function<void(std::vector<Effect>&)> meanwhile;  // what happens to the chain while the job runs
    std::vector<std::string> expected_codes;              // the chain's codes after the result
    const char* expected_status;
  };
  // Both helpers return a closure that captures the positions by value, because it runs later, in
  // the loop, when the helper's own arguments are gone.
  auto swap = [](std::size_t a, std::size_t b) { return [a, b](std::vector<Effect>& chain) { std::swap(chain[a], chain[b]); }; };
  auto erase = [](std::size_t at) {
    return [at](std::vector<Effect>& chain) { chain.erase(chain.begin() + static_cast<std::ptrdiff_t>(at)); };
  };
  // A result that finds its effect keeps the chain's length, while one that does not makes it grow
  // by one. The status text tells the same two outcomes apart, "Updated" against "Added". In the
  // renamed case the old effect stays as it is, code "blur" included, and the result is appended
  // after it.
  const Case cases[] = {
      {"unchanged", [](std::vector<Effect>&) {}, {"new", "wave", "tile"}, "Updated effect \"refined\""},
      {"moved down", swap(0, 1), {"wave", "new", "tile"}, "Updated effect \"refined\""},
      {"moved to the end", [](std::vector<Effect>& chain) { std::rotate(chain.begin(), chain.begin() + 1, chain.end()); },
       {"wave", "tile", "new"}, "Updated effect \"refined\""},
      {"an earlier effect added", [](std::vector<Effect>& chain) { chain.insert(chain.begin(), named_effect(EffectKind::Tile, "first")); },
       {"first", "new", "wave", "tile"}, "Updated effect \"refined\""},
      {"removed", erase(0), {"wave", "tile", "new"}, "Added effect \"refined\" to layer \"Layer 1\""},
      {"removed, and another effect got the name",
       [](std::vector<Effect>& chain) {
         // After the erase the chain is wave, tile, so index 1 is the tile effect. It takes over
         // the remembered name and is therefore the one replaced, leaving wave, new.
         chain.erase(chain.begin());
         chain[1].custom->name = "fx blur";
       },
       {"wave", "new"}, "Updated effect \"refined\""},
      {"renamed", [](std::vector<Effect>& chain) { chain[0].custom->name = "mine"; }, {"blur", "wave", "tile", "new"},
       "Added effect \"refined\" to layer \"Layer 1\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestApp app;
    Layer& layer = app->composition.layers[0];
    layer.name = "Layer 1";
    layer.effects = {named_effect(EffectKind::Blur, "blur"), named_effect(EffectKind::Wave, "wave"),
                     named_effect(EffectKind::Tile, "tile")};
    app->selection = GridCell{0, 0};
    // The job is built before the chain changes, so it carries the name from the time of the
    // request. Building it after the next step would let the renamed case find its effect.
    const AiJob job{AiTarget::change_effect(EffectTarget::SelectedLayer, layer.effects[0].custom->name), layer.id, 0,
                    app->edit_counter, {}};
    c.meanwhile(layer.effects);

    app->land_ai_result(job, ai::AiEvent{ai::AiEvent::NewShader{named_shader("refined", "new"), std::nullopt}});
    std::vector<std::string> codes;
    // Every effect here was made with a code and the result brings a shader too, so custom can be
    // dereferenced without a check.
    for (const Effect& effect : app->composition.layers[0].effects) codes.push_back(effect.custom->code);
    EXPECT_EQ(codes, c.expected_codes);
    EXPECT_EQ(app->ai_status, c.expected_status);
    EXPECT_EQ(app->inspector_tab, InspectorTab::Layer);
  }
}

TEST(RefineJob, TheReplacedVersionBecomesThePreviousOne) {
  TestApp app;
  // The code "v1" gives the shader the name "fx v1", which is the name the job's target below has
  // to use.
  app->composition.master_effects = {named_effect(EffectKind::Blur, "v1")};
  app->land_ai_result(AiJob{AiTarget::change_effect(EffectTarget::MasterOutput, "fx v1"), app->composition.layers[0].id, 0,
                            app->edit_counter, {}},
                      ai::AiEvent{ai::AiEvent::NewShader{named_shader("Second", "v2"), std::nullopt}});
  Effect& effect = app->composition.master_effects[0];
  // Fatal on purpose, since the lines below dereference both the shader and its previous version.
  ASSERT_TRUE(effect.custom && effect.custom->previous);
  EXPECT_EQ(effect.custom->code, "v2");
  EXPECT_EQ(effect.custom->previous->code, "v1");
  EXPECT_EQ(app->ai_status, "Updated effect \"Second\"");
  // Going back puts v1 in place as it was stored, and v1 had no earlier version of its own. So
  // previous is empty afterwards, and v2 is not kept as a step forward.
  revert_effect(effect);
  EXPECT_EQ(effect.custom->code, "v1");
  EXPECT_FALSE(effect.custom->previous);
  EXPECT_EQ(effect.kind, EffectKind::Blur) << "the values stay";
}

TEST(InOut, StaysInsideTheClipAndApart) {
  struct Case {
    float in, out;
    float expected_in, expected_out;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // A pair that is too close or in the wrong order is spread around its midpoint: 0.3 and 0.305
  // meet at 0.3025 and become 0.2975 and 0.3075. A NaN in point first turns into 1, so with 0.5
  // the midpoint is 0.75 and the result 0.745 and 0.755. At the borders the pair is pushed
  // inwards, as with 0, 0 and 1, 1.
  const Case cases[] = {
      {0.2f, 0.8f, 0.2f, 0.8f},  {0.5f, 0.5f, 0.495f, 0.505f}, {1, 1, 0.99f, 1},
      {0, 0, 0, 0.01f},          {0.9f, 0.2f, 0.545f, 0.555f}, {-3, 7, 0, 1},
      {nan, 0.5f, 0.745f, 0.755f}, {0.2f, inf, 0.2f, 1.0f},       {0.3f, 0.305f, 0.2975f, 0.3075f},
  };
  for (const Case& c : cases) {
    Playback playback;
    playback.in_point = c.in;
    playback.out_point = c.out;
    keep_in_out(playback);
    SCOPED_TRACE(::testing::Message() << c.in << " .. " << c.out);
    EXPECT_NEAR(playback.in_point, c.expected_in, 1e-5);
    EXPECT_NEAR(playback.out_point, c.expected_out, 1e-5);
    EXPECT_GE(playback.in_point, 0.0f);
    EXPECT_LE(playback.out_point, 1.0f);
    // The small allowance covers float rounding, as 0.01 has no exact binary form and the
    // difference of two points can fall just short of it.
    EXPECT_GE(playback.out_point - playback.in_point, 0.01f - 1e-6f);
  }
  // A count of 0 is raised to 1 and 300 is cut to 256, while 100 passes unchanged.
  for (const auto& [count, expected] : {std::pair{0u, 1u}, {100u, 100u}, {300u, 256u}}) {
    Playback playback;
    playback.mode = LoopMode::every_beats(count);
    keep_in_out(playback);
    EXPECT_EQ(playback.mode.beats, expected);
  }
}

TEST(LoopModes, ChoicesAndLabels) {
  // Goes through loop_mode_choice_label rather than label(), so the Beats entry reads the same
  // whatever count it carries.
  auto labels = [](const std::vector<LoopMode>& choices) {
    std::vector<std::string> out;
    for (const LoopMode& mode : choices) out.push_back(loop_mode_choice_label(mode));
    return out;
  };
  EXPECT_EQ(labels(loop_mode_choices(LoopMode::loop(), false)), (std::vector<std::string>{"Loop", "Beat loop"}));
  EXPECT_EQ(labels(loop_mode_choices(LoopMode::once(), true)),
            (std::vector<std::string>{"Loop", "Bounce", "Once", "Beat loop"}));
  // The labels hide the count, so the last entry is compared as a value: 4 when the current mode
  // has no count to offer, 8 when it is already Beats with 8.
  EXPECT_EQ(loop_mode_choices(LoopMode::loop(), false).back(), LoopMode::every_beats(4));
  EXPECT_EQ(loop_mode_choices(LoopMode::every_beats(8), false).back(), LoopMode::every_beats(8));
  // The mode's own label does name the count, with a singular for 1.
  EXPECT_EQ(LoopMode::every_beats(4).label(), "Every 4 beats");
  EXPECT_EQ(LoopMode::every_beats(1).label(), "Every 1 beat");
}

TEST(SourceLine, TextsByKind) {
  CustomShader shader = named_shader("Nebula", "code");
  shader.prompt = "a slow purple nebula";
  TextClip two_lines;
  // Two line feeds, the last of them at the very end, make two lines; the carriage return adds
  // none.
  two_lines.text = "one\r\ntwo\n";
  TextClip one_line;
  one_line.text = "one";
  struct Case {
    ClipSource source;
    std::string text;
    bool elided;
    std::string hover;
  };
  // Generators and texts have neither ellipsis nor hover text. A shader or a file has both,
  // because its row may be cut while the hover text keeps the full prompt or path. "/media/"
  // covers a path without a file name.
  const Case cases[] = {
      {Generator::Solid, "Generator: Solid Color", false, ""},
      {shader, "AI: a slow purple nebula", true, "a slow purple nebula"},
      {ImageFile{"/media/pics/sun.png"}, "sun.png", true, "/media/pics/sun.png"},
      {VideoFile{"/media/loop.mp4"}, "loop.mp4", true, "/media/loop.mp4"},
      {VideoFile{"/media/"}, "", true, "/media/"},
      {IsfClip{"/isf/Tunnel.fs", {}}, "ISF: Tunnel.fs", true, "/isf/Tunnel.fs"},
      {two_lines, "Text, 2 lines", false, ""},
      {one_line, "Text, 1 line", false, ""},
      {TextClip{}, "Text, 0 lines", false, ""},
  };
  for (const Case& c : cases) {
    const SourceLine line = source_line(c.source);
    EXPECT_EQ(line.text, c.text);
    EXPECT_EQ(line.elided, c.elided) << c.text;
    EXPECT_EQ(line.hover, c.hover) << c.text;
  }
  // A lone break ends one empty line, and the empty line between two breaks counts as well.
  EXPECT_EQ(text_line_count("\n"), 1u);
  EXPECT_EQ(text_line_count("a\n\nb"), 3u);
}

TEST(LayerMenu, MovesKeepTheSelectionAndDeleteClearsIt) {
  TestApp app;
  // The indices and the "top layer" case below rely on exactly three layers.
  ASSERT_EQ(app->composition.layers.size(), 3u);
  // The identifiers are noted up front because positions change with each move, and only the
  // identifiers tell which layer is where.
  const std::uint64_t ids[] = {app->composition.layers[0].id, app->composition.layers[1].id,
                               app->composition.layers[2].id};
  app->selection = GridCell{1, 4};
  // Moving up means a higher index: layer 1 trades places with layer 2. The selection goes along
  // to layer 2 and keeps its second number, 4.
  apply_layer_menu(*app.app, 1, {.move = 1});
  EXPECT_EQ(app->composition.layers[2].id, ids[1]);
  EXPECT_EQ(app->composition.layers[1].id, ids[2]);
  EXPECT_EQ(app->selection, (GridCell{2, 4}));
  apply_layer_menu(*app.app, 2, {.move = 1});  // the top layer does not go further up
  EXPECT_EQ(app->composition.layers[2].id, ids[1]);
  // This undoes the first move, so the layers are back in their starting order and the selected
  // layer is at index 1 again before the deletion.
  apply_layer_menu(*app.app, 2, {.move = -1});
  EXPECT_EQ(app->composition.layers[1].id, ids[1]);
  EXPECT_EQ(app->selection, (GridCell{1, 4}));
  // Kept for comparison, since deleting a layer this way must leave the status text alone.
  const std::string status = app->status;
  apply_layer_menu(*app.app, 1, {.remove = true});
  EXPECT_EQ(app->composition.layers.size(), 2u);
  // The layer above the deleted one has moved down into its index. A selection left at 1 would
  // therefore point to a different layer, and the test expects it to be cleared.
  EXPECT_EQ(app->composition.layers[1].id, ids[2]);
  EXPECT_FALSE(app->selection.has_value());
  EXPECT_EQ(app->status, status);
}

TEST(ResolutionPresets, LabelsUseTheMultiplicationSign) {
  EXPECT_EQ(size_label(1920, 1080), "1920\u00d71080");
  // Width comes first in each pair, so this preset is the upright one.
  EXPECT_EQ(RESOLUTION_PRESETS[4], (std::pair<std::uint32_t, std::uint32_t>{1080, 1920}));
}

TEST(AiClipBox, RevertEditAndRefineOutcomes) {
  TestApp app;
  CustomShader first = named_shader("First", "v1");
  first.prompt = "first prompt";
  // The first shader is stored inside the second as its previous version, which gives the revert
  // below something to return to.
  CustomShader second = CustomShader::replace_keeping_previous(named_shader("Second", "v2"), first);
  second.prompt = "second prompt";
  Clip clip = Clip::from_shader(second);
  // Set to a value of its own, so a revert that rebuilt the clip instead of changing it would be
  // noticed.
  clip.param_a = 0.9f;
  revert_clip_shader(clip, *second.previous);
  EXPECT_EQ(clip.name, "First");
  // The whole shader is compared, prompt included, and not just its code.
  EXPECT_EQ(std::get<CustomShader>(clip.source), first);
  EXPECT_FLOAT_EQ(clip.param_a, 0.9f) << "knob values stay";

  // Each field starts with something other than its expected value, so a step that did nothing
  // cannot pass.
  app->ai_description = "typed before";
  app->refine_text = "more purple";
  app->selection = GridCell{0, 0};
  // Edit and refine are asked for together, which runs both branches in one call. The prompt
  // replaces the description typed before, and the selection moves from 0, 0 to the cell passed
  // in, although the refine itself ends with the message about the model.
  apply_clip_box_outcome(*app.app, GridCell{1, 2}, {.refine = second, .revert = {}, .edit = second.prompt});
  EXPECT_EQ(app->ai_description, "second prompt");
  EXPECT_EQ(app->ai_mode, AiMode::Shader);
  EXPECT_TRUE(app->focus_ai_prompt);
  EXPECT_EQ(app->refine_text, "") << "the text is taken even when the refine cannot start";
  EXPECT_EQ(app->selection, (GridCell{1, 2}));
  EXPECT_EQ(app->ai_status, kPickShaderModel);
}

TEST(TextClipEdits, LineAdvanceChoices) {
  using K = LineAdvance::Kind;
  EXPECT_EQ(line_advance_choice(LineAdvance::all(), K::Beats), LineAdvance::every_beats(4));
  EXPECT_EQ(line_advance_choice(LineAdvance::every_beats(8), K::Beats), LineAdvance::every_beats(8));
  EXPECT_EQ(line_advance_choice(LineAdvance::every_beats(8), K::Seconds), LineAdvance::every_seconds(3.0f));
  // The number does not carry over between kinds: 3 seconds become 4 beats, not 3. Only a click on
  // the kind already in use keeps its value, as with 9.5 seconds below.
  EXPECT_EQ(line_advance_choice(LineAdvance::every_seconds(3.0f), K::Beats), LineAdvance::every_beats(4));
  EXPECT_EQ(line_advance_choice(LineAdvance::every_seconds(9.5f), K::Seconds), LineAdvance::every_seconds(9.5f));
  EXPECT_EQ(line_advance_choice(LineAdvance::every_beats(2), K::Trigger), LineAdvance::trigger());
  EXPECT_EQ(line_advance_choice(LineAdvance::trigger(), K::All), LineAdvance::all());
}

// Which edits of the text clip editor make the engine rasterise a new page.
TEST(TextClipEdits, OnlyTheLookOfThePageChangesItsKey) {
  // The fields are set to values that the edits below change, for instance bold and shadow from on
  // to off; an edit that left its field as it was could not produce a new key.
  TextClip base;
  base.text = "YOUR TEXT";
  base.size = 0.16f;
  base.bold = true;
  base.shadow = true;
  base.motion = TextMotion::Fade;
  struct Case {
    const char* what;
    std::function<void(TextClip&)> edit;
    bool new_page;
  };
  const Case cases[] = {
      {"text", [](TextClip& c) { c.text = "OTHER"; }, true},
      {"font", [](TextClip& c) { c.font = "DejaVuSans"; }, true},
      {"size", [](TextClip& c) { c.size = 0.3f; }, true},
      {"align", [](TextClip& c) { c.align = TextAlign::Left; }, true},
      {"bold", [](TextClip& c) { c.bold = false; }, true},
      {"outline", [](TextClip& c) { c.outline = 0.5f; }, true},
      {"shadow", [](TextClip& c) { c.shadow = false; }, true},
      {"entrance", [](TextClip& c) { c.motion = TextMotion::Wipe; }, false},
      {"lines", [](TextClip& c) { c.advance = line_advance_choice(c.advance, LineAdvance::Kind::Beats); }, false},
  };
  // The page size is the same in both calls, so a difference in the key can come only from the
  // edited field.
  const std::string before = text::text_cache_key(base.text, base, 1280, 720);
  for (const Case& c : cases) {
    // Each case edits a fresh copy, so the changes do not pile up and one field is judged at a
    // time.
    TextClip edited = base;
    c.edit(edited);
    EXPECT_EQ(text::text_cache_key(edited.text, edited, 1280, 720) != before, c.new_page) << c.what;
  }
}

TEST(IsfInputs, LongValuesRoundHalvesAwayFromZeroAndClamp) {
  EXPECT_EQ(isf_long_value(2.4f), 2);
  // 2.5 is exact in binary, so this is a true half and not a value slightly off it.
  EXPECT_EQ(isf_long_value(2.5f), 3);
  EXPECT_EQ(isf_long_value(-2.5f), -3);
  EXPECT_EQ(isf_long_value(std::numeric_limits<float>::quiet_NaN()), 0);
  // 1e30 lies far beyond 2^63, about 9.2e18, so both signs have to end at the limits instead of
  // reaching the cast.
  EXPECT_EQ(isf_long_value(1e30f), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(isf_long_value(-1e30f), std::numeric_limits<std::int64_t>::min());
}

// Edits by input kind land in the input's own run, at the offsets pack_isf_values lays out.
TEST(IsfInputs, EditsByKindLandWherePackedValuesAreRead) {
  const std::filesystem::path dir = kv::testing::fresh_test_dir("kv_inspector", "isf");
  const std::filesystem::path file = dir / "inputs.fs";
  write_text_file(file, R"(/*{
  "INPUTS": [
    {"NAME": "amount", "TYPE": "float", "MIN": 0, "MAX": 2, "DEFAULT": 0.5},
    {"NAME": "tint", "TYPE": "color", "DEFAULT": [1, 0, 0, 1]},
    {"NAME": "flip", "TYPE": "bool"},
    {"NAME": "inputImage", "TYPE": "image"},
    {"NAME": "mode", "TYPE": "long", "VALUES": [0, 1, 2], "LABELS": ["Off", "Slow"], "DEFAULT": 1},
    {"NAME": "centre", "TYPE": "point2D", "DEFAULT": [0.25, 0.75]},
    {"NAME": "hit", "TYPE": "event"}
  ]
}*/
void main() { gl_FragColor = vec4(amount); }
)");
  IsfParseResult parsed = parse_isf(file);
  ASSERT_TRUE(parsed) << parsed.error();
  // The first star unwraps the parse result and the second the pointer inside it. The shader is
  // only a reference, so parsed has to stay alive to the end of the test.
  const IsfShader& shader = **parsed;
  const std::vector<float> packed = pack_isf_values(shader);
  // One float for amount, four for tint, one each for flip and mode, two for centre and one for
  // hit make 10. The image input adds nothing to the list.
  ASSERT_EQ(packed.size(), 10u);

  // Writing every default through the editor's runs gives the packed list.
  std::vector<float> rebuilt(packed.size(), 0.0f);
  // Starting from zeros, this matches the packed list only if each input's offset and default
  // length agree with the packing. The image is written like the others and has to succeed as
  // well.
  for (const IsfInput& input : shader.inputs) EXPECT_TRUE(write_isf_run(rebuilt, input.offset, input.default_values));
  EXPECT_EQ(rebuilt, packed);

  struct Case {
    const char* input;
    std::vector<float> run;
  };
  const Case cases[] = {{"amount", {1.5f}},       {"tint", {0, 0.5f, 1, 0.25f}}, {"flip", {1}},
                        {"mode", {2}},            {"centre", {0.9f, 0.1f}},      {"hit", {1}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const auto input = std::find_if(shader.inputs.begin(), shader.inputs.end(), [&](const IsfInput& i) { return i.name == c.input; });
    // Fatal, because the iterator is dereferenced below.
    ASSERT_NE(input, shader.inputs.end());
    IsfClip clip{file, {}};
    // The callback hands over the packed defaults instead of reading the file, so each case starts
    // from the full list and not from the previous case's edit.
    clip.fill_defaults([&](const std::filesystem::path&) { return std::optional<std::vector<float>>(packed); });
    ASSERT_TRUE(write_isf_run(clip.values, input->offset, c.run));
    for (std::size_t i = 0; i < clip.values.size(); ++i) {
      // Inside the run the new values must appear in order, and outside it the defaults must be
      // untouched. This catches a write that is shifted or too long, which a look at the run alone
      // could miss.
      const bool inside = i >= input->offset && i < input->offset + c.run.size();
      EXPECT_FLOAT_EQ(clip.values[i], inside ? c.run[i - input->offset] : packed[i]) << "value " << i;
    }
  }
  // Offset 2 in a list of three leaves room for one value, so a run of two is refused as a whole.
  // The first value would have fitted, and the list still stays all zeros.
  std::vector<float> short_list(3, 0.0f);
  EXPECT_FALSE(write_isf_run(short_list, 2, {1, 2})) << "a run past the end is not written";
  EXPECT_EQ(short_list, std::vector<float>(3, 0.0f));
  std::filesystem::remove_all(dir);
}

// One frame of the update as far as undo sees it, with `edit` in the middle.
void frame(App& app, const std::function<void(App&)>& edit) {
  // Taken before the edit, because a step on the undo stack holds the state to go back to. The
  // order of the three calls matters: the push comes last, once the edit has changed the
  // composition or asked to hold the step.
  app.take_undo_snapshot();
  edit(app);
  app.push_undo_snapshot();
}

TEST(RenameUndo, TypingANameIsOneStepAndKeepsTheEarlierSteps) {
  TestApp app;
  // Five separate edits in five frames give five steps, which the rename must neither merge with
  // nor push out.
  for (int i = 0; i < 5; ++i) frame(*app.app, [i](App& a) { add_clip_somewhere(a.composition, "early " + std::to_string(i)); });
  ASSERT_EQ(app->undo_stack.size(), 5u);
  Clip& clip = *app->composition.layers[0].clips[0];
  // A copy of the text, not a reference, since the name is about to change letter by letter.
  const std::string before = clip.name;
  frame(*app.app, [](App& a) { a.hold_undo_step(); });  // the field gains the focus
  const std::string typed = "A forty letter name for the opening clip";
  ASSERT_EQ(typed.size(), 40u);
  // Each letter gets a frame of its own, so without the hold the stack would grow by 40 steps
  // here.
  for (char letter : typed) {
    frame(*app.app, [letter](App& a) {
      a.composition.layers[0].clips[0]->name.push_back(letter);
      a.hold_undo_step();  // the field is still being edited
    });
  }
  EXPECT_EQ(app->undo_stack.size(), 5u) << "no step while typing";
  // The first frame without a hold closes the rename. Its own edit is empty, so the step that
  // appears comes from the changes held back until now.
  frame(*app.app, [](App&) {});  // the field has lost the focus (or is not drawn any more)
  ASSERT_EQ(app->undo_stack.size(), 6u) << "one step for the whole rename";
  // The step has the name from before the first letter, not the one from the last frame of typing,
  // so a single undo takes back the whole name.
  EXPECT_EQ(app->undo_stack.back().layers[0].clips[0]->name, before);
  app->undo();
  EXPECT_EQ(app->composition.layers[0].clips[0]->name, before);
  EXPECT_EQ(app->undo_stack.size(), 5u) << "the earlier steps are still there";

  // A focus that changes nothing makes no step, and the next change is a step of its own.
  frame(*app.app, [](App& a) { a.hold_undo_step(); });
  frame(*app.app, [](App&) {});
  EXPECT_EQ(app->undo_stack.size(), 5u);
  frame(*app.app, [](App& a) { add_clip_somewhere(a.composition, "later"); });
  EXPECT_EQ(app->undo_stack.size(), 6u);
}

}  // namespace
}  // namespace kv
