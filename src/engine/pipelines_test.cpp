// Pipelines specialised to one mode: which passes get which variant, and on the GPU that a
// variant draws exactly what the general pipeline draws, is used once built and not before.
#include "engine/engine.h"
#include "gpu/gpu_test_support.h"
#include "platform/test_wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <set>
#include <thread>

namespace kv {
namespace {

using namespace std::chrono_literals;

constexpr uint32_t kW = 96;
constexpr uint32_t kH = 54;

Pass pass_of(PassKind kind, float mode) {
  Pass pass;
  pass.kind = kind;
  pass.uniforms.a = {1.3f, 2.6f, 0.8f, mode};
  pass.uniforms.b = {float(kW), float(kH), 1.0f, 1.0f};
  pass.uniforms.xf = {0.0f, 0.0f, 1.0f, 0.0f};
  pass.uniforms.xf2 = {1.0f, 1.0f, 0.0f, 0.0f};
  return pass;
}

// A composite of a layer with the given transform (x, y, scale, rotation in degrees, stretch and
// crops left, right, top, bottom).
Pass composite_with(float mode, std::array<float, 10> t) {
  Pass pass = pass_of(PassKind::Composite, mode);
  pass.uniforms.xf = {t[0], t[1], t[2], t[3] * kDegreesToRadians};
  pass.uniforms.xf2 = {t[4], t[5], t[6], t[7]};
  pass.uniforms.xf3 = {t[8], t[9], 0.0f, 0.0f};
  return pass;
}

// The first composite of a frame, whose base is the empty frame.
Pass over_black(Pass pass) {
  pass.uniforms.xf3[2] = 1.0f;
  pass.t0 = TextureRef::Dummy();
  return pass;
}

constexpr std::array<float, 10> kIdentity = {0, 0, 1, 0, 1, 1, 0, 0, 0, 0};
constexpr PipelineVariant kCropped{PassKind::Composite, 2, true};

// ---- Which variant (no GPU) ----------------------------------------------------------------------

TEST(PipelineVariant, ModesOfTheirListsGetTheirOwnAndTheRestKeepTheGeneralPipeline) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    Pass pass;
    std::optional<PipelineVariant> want;
  };
  const Case cases[] = {
      {"generator 0", pass_of(PassKind::Generator, 0), PipelineVariant{PassKind::Generator, 0, true}},
      {"generator 7", pass_of(PassKind::Generator, 7), PipelineVariant{PassKind::Generator, 7, true}},
      {"generator 8", pass_of(PassKind::Generator, 8), std::nullopt},
      {"effect 2.9 truncates", pass_of(PassKind::Effect, 2.9f), PipelineVariant{PassKind::Effect, 2, true}},
      {"effect 29", pass_of(PassKind::Effect, 29), PipelineVariant{PassKind::Effect, 29, true}},
      {"effect 30", pass_of(PassKind::Effect, 30), std::nullopt},
      {"effect -1", pass_of(PassKind::Effect, -1), std::nullopt},
      {"effect NaN", pass_of(PassKind::Effect, nan), std::nullopt},
      {"blend 7", composite_with(7, kIdentity), PipelineVariant{PassKind::Composite, 7, false}},
      {"blend 8", composite_with(8, kIdentity), std::nullopt},
      {"over the empty frame", over_black(composite_with(7, kIdentity)),
       PipelineVariant{PassKind::Composite, 7, false, true}},
      {"cropped over the empty frame", over_black(composite_with(2, {0.05f, 0, 1, 0, 1, 1, 0, 0, 0, 0})),
       PipelineVariant{PassKind::Composite, 2, true, true}},
      {"source", pass_of(PassKind::Source, 3), std::nullopt},
      {"master", pass_of(PassKind::Master, 3), std::nullopt},
      {"clear", pass_of(PassKind::Clear, 3), std::nullopt},
      {"custom", pass_of(PassKind::Custom, 3), std::nullopt},
      // The crop mask is skipped only where it is 1 on every pixel centre.
      {"zoomed in", composite_with(2, {0, 0, 2, 0, 1, 1, 0, 0, 0, 0}), PipelineVariant{PassKind::Composite, 2, false}},
      {"zoomed in and turned", composite_with(2, {0.1f, 0, 3, 30, 1, 1, 0.05f, 0, 0, 0}),
       PipelineVariant{PassKind::Composite, 2, false}},
      {"moved", composite_with(2, {0.05f, 0, 1, 0, 1, 1, 0, 0, 0, 0}), kCropped},
      {"moved up", composite_with(2, {0, 0.05f, 1, 0, 1, 1, 0, 0, 0, 0}), kCropped},
      {"shrunk", composite_with(2, {0, 0, 0.95f, 0, 1, 1, 0, 0, 0, 0}), kCropped},
      {"narrowed", composite_with(2, {0, 0, 1, 0, 0.9f, 1, 0, 0, 0, 0}), kCropped},
      {"turned", composite_with(2, {0, 0, 1, 1, 1, 1, 0, 0, 0, 0}), kCropped},
      {"cropped left", composite_with(2, {0, 0, 1, 0, 1, 1, 0.05f, 0, 0, 0}), kCropped},
      {"cropped bottom", composite_with(2, {0, 0, 1, 0, 1, 1, 0, 0, 0, 0.05f}),
       kCropped},
      {"zero scale", composite_with(2, {0, 0, 0, 0, 1, 1, 0, 0, 0, 0}), kCropped},
      {"NaN move", composite_with(2, {nan, 0, 1, 0, 1, 1, 0, 0, 0, 0}), kCropped},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(pipeline_variant(c.pass), c.want);
  }
}

TEST(PipelineVariant, EveryModeOnceWithItsOwnKeyAndLabel) {
  const std::vector<PipelineVariant> variants = all_pipeline_variants();
  EXPECT_EQ(variants.size(), kGeneratorCount + kEffectKindCount + 4 * kBlendModeCount);
  std::set<uint32_t> keys;
  std::set<std::string> labels;
  for (const PipelineVariant& v : variants) {
    keys.insert(v.key());
    labels.insert(pipeline_variant_label(v));
  }
  EXPECT_EQ(keys.size(), variants.size());
  EXPECT_EQ(labels.size(), variants.size());
  EXPECT_TRUE(labels.contains("fs_effect 11"));
  EXPECT_TRUE(labels.contains("fs_composite 3 uncropped"));
  EXPECT_TRUE(labels.contains("fs_composite 3"));
  EXPECT_TRUE(labels.contains("fs_composite 3 uncropped over black"));
  EXPECT_TRUE(labels.contains("fs_generator 7"));
}

// ---- On the GPU ------------------------------------------------------------------------------------

class SpecialisedPipelinesTest : public gpu::testing::SharedDeviceTest<::testing::Test> {
 protected:
  void SetUp() override {
    ASSERT_NE(gpu_, nullptr);
    auto made = Engine::create(*gpu_, nullptr, kW, kH);
    ASSERT_TRUE(made) << made.error();
    engine = std::move(*made);
    for (const std::string& notice : engine->notices) ADD_FAILURE() << "notice at start: " << notice;
  }

  // A Ready picture in the engine's image map: colour ramps with a varying alpha, so that
  // effects and blend modes have something to work on everywhere.
  TextureRef add_picture(uint64_t id, int seed) {
    RgbaImage image{kW, kH, std::vector<uint8_t>(size_t{kW} * kH * 4)};
    for (uint32_t y = 0; y < kH; ++y) {
      for (uint32_t x = 0; x < kW; ++x) {
        uint8_t* p = &image.bytes[(size_t{y} * kW + x) * 4];
        p[0] = uint8_t((x * 255) / (kW - 1));
        p[1] = uint8_t((y * 255) / (kH - 1));
        p[2] = uint8_t((x * 7 + y * 13 + seed * 60) % 256);
        p[3] = uint8_t(128 + ((x + y + seed) % 128));
      }
    }
    auto target = RenderTarget::from_image(engine->gpu, image, "image");
    EXPECT_TRUE(target) << target.error();
    ImageEntry entry;
    entry.id = id;
    entry.state = ImageState::Ready;
    if (target) entry.texture = std::move(*target);
    engine->images["picture " + std::to_string(id)] = std::move(entry);
    return TextureRef::Image(id);
  }

  std::vector<uint8_t> draw(Pass pass) {
    std::vector<Pass> passes{pass};
    engine->run_passes(passes);
    auto pixels = gpu::read_texture_rgba8(engine->gpu, engine->layer_buffers[0].texture.get(), kv::testing::kPatience);
    EXPECT_TRUE(pixels) << pixels.error();
    return pixels ? *pixels : std::vector<uint8_t>();
  }

  // Builds and first-draws what was asked for, as frames do; true once every variant is Ready
  // or Failed.
  bool build_all(int max_rounds = 400) {
    for (int i = 0; i < max_rounds; ++i) {
      engine->advance_pipeline_builds();
      if (engine->pipeline_builds_idle()) return true;
      if (engine->pipeline_builds.empty() && engine->pipeline_first_draws.empty()) {
        std::this_thread::sleep_for(10ms);  // workers are on it
      }
    }
    return false;
  }

  // Renders a frame of the composition and waits for the GPU.
  void frame(Composition& comp) {
    engine->render_frame(comp, FrameClock{elapsed, 0.0, comp.bpm}, 1.0 / 60.0, AudioBands{});
    elapsed += 1.0 / 60.0;
    auto done = gpu::wait_for_submitted_work(engine->gpu, 10s);
    EXPECT_TRUE(done) << done.error();
  }

  WGPURenderPipeline general(PassKind kind) const {
    switch (kind) {
      case PassKind::Generator: return engine->pipelines[0].get();
      case PassKind::Effect: return engine->pipelines[2].get();
      default: return engine->pipelines[3].get();
    }
  }

  // Renders frames until `done` holds; false at the deadline.
  template <class Done>
  bool frames_until(Composition& comp, Done done, std::chrono::seconds limit = 120s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      frame(comp);
    }
    return true;
  }

  std::unique_ptr<Engine> engine;
  double elapsed = 1.0;
};

int max_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size()) return 256;
  int worst = 0;
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
  return worst;
}

TEST_F(SpecialisedPipelinesTest, EveryVariantDrawsTheGeneralPipelinesPixelsOnceBuilt) {
  const TextureRef below = add_picture(1, 0);
  const TextureRef above = add_picture(2, 1);
  // The pass of each variant, drawn into layer0.
  auto pass_for = [&](const PipelineVariant& v) {
    Pass pass;
    switch (v.kind) {
      case PassKind::Generator:
        pass = pass_of(PassKind::Generator, float(v.mode));
        pass.uniforms.p = {0.4f, 0.7f, 1.0f, 0.0f};
        pass.uniforms.color = {0.9f, 0.8f, 0.7f, 1.0f};
        pass.uniforms.xf = {0.05f, -0.03f, 1.1f, 0.2f};
        break;
      case PassKind::Effect:
        pass = pass_of(PassKind::Effect, float(v.mode));
        pass.uniforms.a[2] = 0.7f;
        pass.uniforms.p = {0.6f, 0.0f, 1.0f, 0.0f};
        pass.uniforms.color = {1.0f, 1.0f, 1.0f, 1.0f};
        pass.t0 = below;
        break;
      default:
        pass = v.crop ? composite_with(float(v.mode), {0.1f, 0.05f, 0.9f, 17, 1, 1.1f, 0.1f, 0.05f, 0.1f, 0})
                      : composite_with(float(v.mode), {0, 0, 1.2f, 5, 1, 1, 0, 0, 0, 0});
        pass.t0 = below;
        pass.t1 = above;
        if (v.black_base) pass = over_black(pass);
        break;
    }
    pass.target = TextureRef::Layer(0);
    return pass;
  };

  const std::vector<PipelineVariant> variants = all_pipeline_variants();
  std::vector<std::vector<uint8_t>> by_general;
  for (const PipelineVariant& v : variants) {
    const Pass pass = pass_for(v);
    ASSERT_EQ(pipeline_variant(pass), v) << pipeline_variant_label(v);
    EXPECT_EQ(engine->pass_pipeline(pass), general(v.kind)) << pipeline_variant_label(v) << " before it is built";
    by_general.push_back(draw(pass));
  }
  EXPECT_EQ(engine->specialised_passes_executed, 0u);
  EXPECT_EQ(engine->general_fallback_passes, variants.size());
  ASSERT_EQ(engine->specialised_pipelines.size(), variants.size()) << "every pass asked for its variant";
  if (!engine->workers_may_use_device()) {
    EXPECT_EQ(engine->pipeline_builds.in_use.size(), variants.size());
  }

  ASSERT_TRUE(build_all());
  for (const std::string& notice : engine->notices) ADD_FAILURE() << "notice: " << notice;
  for (size_t i = 0; i < variants.size(); ++i) {
    const PipelineVariant& v = variants[i];
    SCOPED_TRACE(pipeline_variant_label(v));
    const SpecialisedPipeline& built = engine->specialised_pipelines.at(v.key());
    ASSERT_EQ(built.state, SpecialisedPipeline::State::Ready);
    const Pass pass = pass_for(v);
    EXPECT_EQ(engine->pass_pipeline(pass), built.pipeline.get());
    EXPECT_NE(built.pipeline.get(), general(v.kind));
    const uint64_t before = engine->specialised_passes_executed;
    const std::vector<uint8_t> pixels = draw(pass);
    EXPECT_EQ(engine->specialised_passes_executed, before + 1);
    EXPECT_LE(max_difference(pixels, by_general[i]), 1);
  }
}

// A frame with generators, effects and blend modes: the first draws with the general pipelines
// and asks for the variants; where only this thread may use the device they are built one a
// frame; once built, every moded pass of the frame uses its variant and the picture stays.
TEST_F(SpecialisedPipelinesTest, FramesUseTheGeneralPipelinesUntilTheVariantsAreBuilt) {
  Composition comp;
  comp.width = kW;
  comp.height = kH;
  const Generator generators[] = {Generator::Plasma, Generator::Checker, Generator::Tunnel};
  const BlendMode blends[] = {BlendMode::Normal, BlendMode::Multiply, BlendMode::Screen};
  for (int i = 0; i < 3; ++i) {
    add_layer(comp);
    Layer& layer = comp.layers.back();
    Clip clip;
    clip.name = "clip";
    clip.source = generators[i];
    clip.param_a = 0.3f;
    layer.clips.assign(1, clip);
    layer.blend = blends[i];
    layer.opacity = 0.9f;
    Effect effect;
    effect.kind = i == 0 ? EffectKind::Kaleidoscope : EffectKind::Invert;
    effect.amount = 0.6f;
    layer.effects.push_back(effect);
    layer.trigger(0);
  }
  comp.layers[2].transform.x = 0.2f;  // this composite keeps the crop mask
  Effect vignette;
  vignette.kind = EffectKind::Vignette;
  comp.master_effects.push_back(vignette);
  constexpr uint64_t kModedPasses = 3 + 3 + 3 + 1;  // generators, effects, composites, master effect

  auto frame = [&] {
    engine->render_frame(comp, FrameClock{2.0, 0.0, comp.bpm}, 0.0, AudioBands{});
    auto pixels = gpu::read_texture_rgba8(engine->gpu, engine->output.texture.get(), kv::testing::kPatience);
    EXPECT_TRUE(pixels) << pixels.error();
    return pixels ? *pixels : std::vector<uint8_t>();
  };
  engine->pipeline_build_budget = 0us;  // one device call a frame beyond the variants in use
  const std::vector<uint8_t> first = frame();
  // The composition's: its three generators, Kaleidoscope, Invert and Vignette, and its three blend
  // modes in their four forms.
  EXPECT_EQ(engine->specialised_pipelines.size(), 3u + 3u + 3u * 4u);
  if (!engine->workers_may_use_device()) {
    EXPECT_EQ(engine->specialised_passes_executed, 0u);
    EXPECT_EQ(engine->general_fallback_passes, kModedPasses);
    // Those the frame drew with the general pipelines come first: Kaleidoscope and Invert, Plasma,
    // Checker and Tunnel, Normal, Multiply and Screen (cropped), Vignette. No device call is made
    // before the first frame is out.
    EXPECT_EQ(engine->pipeline_builds.in_use.size(), 9u);
    EXPECT_EQ(engine->pipeline_builds.composition.size(), 9u);
    // The next frame builds them all, and one of the others.
    frame();
    EXPECT_EQ(engine->pipeline_builds.in_use.size(), 0u);
    EXPECT_EQ(engine->pipeline_builds.composition.size(), 8u);
    const uint64_t fallbacks = engine->general_fallback_passes;
    for (size_t waiting = 7; waiting > 0; --waiting) {
      const uint64_t specialised = engine->specialised_passes_executed;
      frame();
      EXPECT_EQ(engine->specialised_passes_executed - specialised, kModedPasses);
      EXPECT_EQ(engine->pipeline_builds.composition.size(), waiting) << "one device call a frame";
    }
    EXPECT_EQ(engine->general_fallback_passes, fallbacks);
  }
  ASSERT_TRUE(build_all());
  const uint64_t before = engine->specialised_passes_executed;
  const std::vector<uint8_t> warm = frame();
  EXPECT_EQ(engine->specialised_passes_executed - before, kModedPasses);
  EXPECT_LE(max_difference(warm, first), 1);
  for (const std::string& notice : engine->notices) ADD_FAILURE() << "notice: " << notice;
}


CustomShader custom_shader(std::string code) {
  CustomShader shader;
  shader.name = "custom";
  shader.code = std::move(code);
  return shader;
}

// ---- Which variants a composition uses (no GPU) -----------------------------------------------------

TEST(CompositionPipelineVariants, GeneratorsEffectsAndBlendModesOfEveryCellLayerAndTheMaster) {
  Composition comp;
  add_layer(comp);
  add_layer(comp);
  Layer& first = comp.layers[0];
  Clip plasma;
  plasma.source = Generator::Plasma;
  plasma.effects = {Effect::of_kind(EffectKind::Blur), Effect::of_kind(EffectKind::Blur)};
  Clip custom = Clip::from_shader(custom_shader("fn shade() {}"));
  Effect ai = Effect::of_kind(EffectKind::Wave);
  ai.custom = custom_shader("fn effect() {}");  // drawn by its own shader
  custom.effects = {ai};
  first.clips = {plasma, std::nullopt, custom};
  first.effects = {Effect::of_kind(EffectKind::Mirror)};
  Layer& second = comp.layers[1];
  second.blend = BlendMode::Screen;
  Clip tunnel;
  tunnel.source = Generator::Tunnel;
  second.clips = {std::nullopt, tunnel};
  comp.master_effects = {Effect::of_kind(EffectKind::Vignette)};

  auto sorted = [](std::vector<PipelineVariant> variants) {
    std::sort(variants.begin(), variants.end(), [](auto& a, auto& b) { return a.key() < b.key(); });
    return variants;
  };
  auto blend = [](BlendMode mode) {
    const uint32_t m = uint32_t(static_cast<int>(mode));
    return std::vector<PipelineVariant>{{PassKind::Composite, m, false, false},
                                        {PassKind::Composite, m, true, false},
                                        {PassKind::Composite, m, false, true},
                                        {PassKind::Composite, m, true, true}};
  };
  std::vector<PipelineVariant> want = {
      {PassKind::Generator, uint32_t(static_cast<int>(Generator::Plasma)), true},
      {PassKind::Generator, uint32_t(static_cast<int>(Generator::Tunnel)), true},
      {PassKind::Effect, uint32_t(static_cast<int>(EffectKind::Blur)), true},
      {PassKind::Effect, uint32_t(static_cast<int>(EffectKind::Mirror)), true},
      {PassKind::Effect, uint32_t(static_cast<int>(EffectKind::Vignette)), true},
  };
  for (BlendMode mode : {BlendMode::Normal, BlendMode::Screen}) {
    for (const PipelineVariant& v : blend(mode)) want.push_back(v);
  }
  EXPECT_EQ(sorted(composition_pipeline_variants(comp)), sorted(want));

  // A crossfade mixes with the untransformed Normal composite, which a show of Screen layers
  // would otherwise not have.
  comp.layers.erase(comp.layers.begin());
  comp.layers[0].transition_secs = 0.5f;
  want = {{PassKind::Generator, uint32_t(static_cast<int>(Generator::Tunnel)), true},
          {PassKind::Effect, uint32_t(static_cast<int>(EffectKind::Vignette)), true},
          {PassKind::Composite, uint32_t(static_cast<int>(BlendMode::Normal)), false, false}};
  for (const PipelineVariant& v : blend(BlendMode::Screen)) want.push_back(v);
  EXPECT_EQ(sorted(composition_pipeline_variants(comp)), sorted(want));
}

// ---- Built before they are needed (GPU) -------------------------------------------------------------

// One layer playing a Plasma clip in column 0 with no effect; column 1 holds a Checker clip with
// eight effects, of kinds nothing played before.
Composition show_with_a_second_column() {
  Composition comp;
  comp.width = kW;
  comp.height = kH;
  add_layer(comp);
  Layer& layer = comp.layers.back();
  Clip plasma;
  plasma.name = "plasma";
  plasma.source = Generator::Plasma;
  Clip checker;
  checker.name = "checker";
  checker.source = Generator::Checker;
  for (size_t i = 0; i < 8; ++i) checker.effects.push_back(Effect::of_kind(all_effect_kinds()[3 * i + 1]));
  layer.clips = {plasma, checker};
  layer.trigger(0);
  return comp;
}

TEST_F(SpecialisedPipelinesTest, AnInstalledCompositionsColumnsPlayWithTheirVariantsFromTheFirstFrame) {
  Composition comp = show_with_a_second_column();
  engine->sync_composition(comp);
  const std::vector<PipelineVariant> wanted = composition_pipeline_variants(comp);
  auto all_ready = [&] {
    return std::all_of(wanted.begin(), wanted.end(), [&](const PipelineVariant& v) { return engine->pipeline_ready(v); });
  };
  // Frames of column 0 go on until the engine has every variant of the composition, or has
  // nothing left to build.
  ASSERT_TRUE(frames_until(comp, [&] { return all_ready() || engine->pipeline_builds_idle(); }));
  for (const PipelineVariant& v : wanted) EXPECT_TRUE(engine->pipeline_ready(v)) << pipeline_variant_label(v);

  comp.layers[0].trigger(1);
  const uint64_t fallbacks = engine->general_fallback_passes;
  const uint64_t specialised = engine->specialised_passes_executed;
  frame(comp);
  EXPECT_EQ(engine->general_fallback_passes, fallbacks) << "a pass fell back to the general pipeline";
  EXPECT_GE(engine->specialised_passes_executed - specialised, 8u + 2u);  // the effects, the clip, the composite

  // An effect added to the clip of column 0, which no longer plays, is ready before the column
  // plays again.
  const EffectKind kind = all_effect_kinds()[0];
  const PipelineVariant added{PassKind::Effect, uint32_t(static_cast<int>(kind)), true};
  ASSERT_EQ(std::count(wanted.begin(), wanted.end(), added), 0);
  comp.layers[0].clips[0]->effects.push_back(Effect::of_kind(kind));
  frame(comp);
  ASSERT_TRUE(frames_until(comp, [&] { return engine->pipeline_ready(added) || engine->pipeline_builds_idle(); }));
  EXPECT_TRUE(engine->pipeline_ready(added));
  comp.layers[0].trigger(0);
  const uint64_t before = engine->general_fallback_passes;
  frame(comp);
  EXPECT_EQ(engine->general_fallback_passes, before) << "the added effect fell back to the general pipeline";
}

TEST_F(SpecialisedPipelinesTest, OnceTheBackgroundSetIsBuiltNoNewModeFallsBack) {
  engine->build_pipelines_in_background();
  Composition comp;
  comp.width = kW;
  comp.height = kH;
  add_layer(comp);
  add_layer(comp);
  for (Layer& layer : comp.layers) {
    Clip clip;
    clip.name = "clip";
    clip.source = Generator::Solid;
    layer.clips = {clip};
    layer.trigger(0);
  }
  ASSERT_TRUE(frames_until(comp, [&] { return engine->pipeline_builds_idle(); }, 300s));
  for (const PipelineVariant& v : all_pipeline_variants()) {
    EXPECT_TRUE(engine->pipeline_ready(v)) << pipeline_variant_label(v);
  }
  for (const std::string& notice : engine->notices) ADD_FAILURE() << "notice: " << notice;

  // Every effect, generator and blend mode, each first used now, on the top layer.
  Layer& top = comp.layers[1];
  for (size_t i = 0; i < kEffectKindCount; ++i) {
    SCOPED_TRACE(display_name(all_effect_kinds()[i]));
    top.effects = {Effect::of_kind(all_effect_kinds()[i])};
    const uint64_t before = engine->general_fallback_passes;
    frame(comp);
    EXPECT_EQ(engine->general_fallback_passes, before);
  }
  for (size_t i = 0; i < kGeneratorCount; ++i) {
    SCOPED_TRACE(display_name(kAllGenerators[i]));
    top.clips[0]->source = kAllGenerators[i];
    const uint64_t before = engine->general_fallback_passes;
    frame(comp);
    EXPECT_EQ(engine->general_fallback_passes, before);
  }
  for (size_t i = 0; i < kBlendModeCount; ++i) {
    SCOPED_TRACE(display_name(kAllBlendModes[i]));
    top.blend = kAllBlendModes[i];
    top.transform.x = i % 2 == 0 ? 0.0f : 0.1f;  // with and without the crop mask
    const uint64_t before = engine->general_fallback_passes;
    frame(comp);
    EXPECT_EQ(engine->general_fallback_passes, before);
  }
}

// Where only this thread may use the device, one call a frame: a custom shader of the show and
// then the composition's variants are made before the first of the rest.
TEST_F(SpecialisedPipelinesTest, TheShowsShadersAndVariantsComeBeforeTheRest) {
  if (engine->workers_may_use_device()) GTEST_SKIP() << "the workers build the variants on this device";
  engine->pipeline_build_budget = 0us;
  engine->build_pipelines_in_background();
  Composition comp = show_with_a_second_column();
  add_layer(comp);
  comp.layers[1].clips = {Clip::from_shader(custom_shader(
      "fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {\n"
      "  return vec4<f32>(uv, 0.5, 1.0);\n}\n"))};
  comp.layers[1].trigger(0);
  engine->sync_composition(comp);
  const std::vector<PipelineVariant> wanted = composition_pipeline_variants(comp);
  auto wanted_variant = [&](uint32_t key) {
    return std::any_of(wanted.begin(), wanted.end(), [&](const PipelineVariant& v) { return v.key() == key; });
  };
  auto background_started = [&] {
    return std::any_of(engine->specialised_pipelines.begin(), engine->specialised_pipelines.end(), [&](const auto& item) {
      return !wanted_variant(item.first) && item.second.state != SpecialisedPipeline::State::Pending;
    });
  };
  const uint64_t shader = shader_id(ShaderKind::Generator, std::get<CustomShader>(comp.layers[1].clips[0]->source).code);
  ASSERT_TRUE(frames_until(comp, background_started));
  EXPECT_EQ(engine->custom_pipelines.at(shader).state, ShaderEntry::State::Ready) << ::testing::PrintToString(engine->notices);
  for (const PipelineVariant& v : wanted) EXPECT_TRUE(engine->pipeline_ready(v)) << pipeline_variant_label(v);
}

}  // namespace
}  // namespace kv
