// Frame cost of the compositor: the starter composition and an 8-layer composition with two
// effects on each layer, at 1280 x 720 and 1920 x 1080, each frame waited for on the GPU. Beside
// them, the same number of bare fullscreen passes (a constant-colour shader) straight through
// Dawn: the floor that the compositor's passes are measured against; and chains of plain copies,
// each pass reading the target the pass before wrote, the floor of passes that depend on one
// another as the compositor's do. Then one waited 720p pass
// of every built-in effect, generator and blend mode with its specialised pipeline, against a
// copy pass of the same size, and a few with the general pipelines.
// Every case runs several times, the repetitions of all cases interleaved in random order; the
// ratios of the medians are printed at the end.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_gpu.h"
#include "engine/engine.h"

namespace {

using namespace std::chrono_literals;
using kv::Composition;

kv::gpu::GpuContext& context() { return kv::bench::gpu_context(); }

Composition starter(uint32_t w, uint32_t h) {
  Composition comp = kv::default_composition();
  comp.width = w;
  comp.height = h;
  return comp;
}

Composition eight_layers(uint32_t w, uint32_t h) {
  Composition comp;
  comp.width = w;
  comp.height = h;
  const kv::Generator generators[] = {kv::Generator::Plasma,  kv::Generator::Tunnel, kv::Generator::Bars,
                                      kv::Generator::Checker, kv::Generator::Noise,  kv::Generator::Gradient,
                                      kv::Generator::Strobe,  kv::Generator::Solid};
  const kv::EffectKind effects[] = {kv::EffectKind::HueShift, kv::EffectKind::Kaleidoscope, kv::EffectKind::Blur,
                                    kv::EffectKind::RgbSplit, kv::EffectKind::Wave,         kv::EffectKind::Vignette,
                                    kv::EffectKind::Posterize, kv::EffectKind::Mirror};
  for (int i = 0; i < 8; ++i) {
    kv::add_layer(comp);
    kv::Layer& layer = comp.layers.back();
    kv::Clip clip;
    clip.name = "clip";
    clip.source = generators[i];
    layer.clips.assign(1, clip);
    layer.blend = i == 0 ? kv::BlendMode::Normal : kv::BlendMode::Screen;
    layer.opacity = 0.8f;
    for (int e = 0; e < 2; ++e) {
      kv::Effect effect;
      effect.kind = effects[(i + e * 3) % 8];
      layer.effects.push_back(effect);
    }
    layer.trigger(0);
  }
  return comp;
}

// Builds and first-draws the specialised pipelines asked for so far, as frames would.
bool build_specialised_pipelines(kv::Engine& engine) {
  for (int i = 0; i < 2000; ++i) {
    engine.advance_pipeline_builds();
    if (engine.pipeline_builds_idle()) return true;
    if (engine.pipeline_builds.empty() && engine.pipeline_first_draws.empty()) std::this_thread::sleep_for(5ms);
  }
  return false;
}

// Frames of the composition, waited for; with `specialised` false, every pass keeps the general
// pipeline of its kind, as before there were specialised ones.
void render_composition(benchmark::State& state, Composition (*make)(uint32_t, uint32_t), bool specialised = true) {
  const uint32_t w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
  auto engine = kv::Engine::create(context(), nullptr, w, h);
  if (!engine) {
    state.SkipWithError(engine.error().c_str());
    return;
  }
  Composition comp = make(w, h);
  double elapsed = 1.0;
  auto frame = [&] {
    (*engine)->render_frame(comp, kv::FrameClock{elapsed, 0.0, comp.bpm}, 1.0 / 60.0, kv::AudioBands{});
    elapsed += 1.0 / 60.0;
    auto done = kv::gpu::wait_for_submitted_work(context(), 30s);
    if (!done) state.SkipWithError(done.error().c_str());
  };
  frame();  // first use of every pipeline and target; asks for the specialised pipelines
  if (!specialised) {
    for (auto& [key, entry] : (*engine)->specialised_pipelines) entry = {kv::SpecialisedPipeline::State::Failed, {}};
  } else if (!build_specialised_pipelines(**engine)) {
    state.SkipWithError("the specialised pipelines were not built");
    return;
  }
  frame();  // first use of the specialised pipelines
  uint64_t before = (*engine)->passes_executed;
  uint64_t specialised_before = (*engine)->specialised_passes_executed;
  for (auto _ : state) frame();
  state.counters["passes"] = double((*engine)->passes_executed - before) / double(state.iterations());
  state.counters["specialised"] =
      double((*engine)->specialised_passes_executed - specialised_before) / double(state.iterations());
  for (const std::string& notice : (*engine)->notices) std::fprintf(stderr, "notice: %s\n", notice.c_str());
}

constexpr const char* kFullscreenTriangle =
    "@vertex fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {\n"
    "  let x = f32((i << 1u) & 2u); let y = f32(i & 2u);\n"
    "  return vec4<f32>(2.0 * x - 1.0, 1.0 - 2.0 * y, 0.0, 1.0);\n}\n";

// A fullscreen-triangle pipeline of `fragment_code` (entry "fs") into RGBA8, with the shader's own
// bind group layout.
kv::Result<kv::gpu::Ref<WGPURenderPipeline>> fullscreen_pipeline(const std::string& fragment_code, const char* label) {
  auto& gpu = context();
  auto module = kv::gpu::create_wgsl_module(gpu, std::string(kFullscreenTriangle) + fragment_code, label);
  if (!module) return std::unexpected(module.error());
  WGPUColorTargetState color;
  color.format = WGPUTextureFormat_RGBA8Unorm;
  WGPUFragmentState fragment;
  fragment.module = module->get();
  fragment.entryPoint = kv::gpu::to_string_view("fs");
  fragment.targetCount = 1;
  fragment.targets = &color;
  WGPURenderPipelineDescriptor desc;
  desc.vertex.module = module->get();
  desc.vertex.entryPoint = kv::gpu::to_string_view("vs");
  desc.primitive.topology = WGPUPrimitiveTopology_TriangleList;
  desc.fragment = &fragment;
  return kv::gpu::Ref<WGPURenderPipeline>::adopt(wgpuDeviceCreateRenderPipeline(gpu.device.get(), &desc));
}

// Frames of range(2) passes of `pipeline` at range(0) x range(1), ping-ponging between two
// targets, in one submission, waited for. `reads`, when given, are the bind groups that read
// each target: pass i then reads the target pass i - 1 wrote, and loads its own target rather
// than clearing it (it overwrites every pixel), as the compositor's passes do.
void pass_frames(benchmark::State& state, WGPURenderPipeline pipeline, const kv::RenderTarget (&targets)[2],
                 const kv::gpu::Ref<WGPUBindGroup> (*reads)[2]) {
  auto& gpu = context();
  const int64_t passes = state.range(2);
  auto frame = [&] {
    WGPUCommandEncoderDescriptor encoder_desc;
    auto encoder = kv::gpu::Ref<WGPUCommandEncoder>::adopt(wgpuDeviceCreateCommandEncoder(gpu.device.get(), &encoder_desc));
    for (int64_t i = 0; i < passes; ++i) {
      WGPURenderPassColorAttachment attachment;
      attachment.view = targets[i & 1].view.get();
      attachment.loadOp = reads ? WGPULoadOp_Load : WGPULoadOp_Clear;
      attachment.storeOp = WGPUStoreOp_Store;
      WGPURenderPassDescriptor pass_desc;
      pass_desc.colorAttachmentCount = 1;
      pass_desc.colorAttachments = &attachment;
      auto pass = kv::gpu::Ref<WGPURenderPassEncoder>::adopt(wgpuCommandEncoderBeginRenderPass(encoder.get(), &pass_desc));
      wgpuRenderPassEncoderSetPipeline(pass.get(), pipeline);
      if (reads) wgpuRenderPassEncoderSetBindGroup(pass.get(), 0, (*reads)[(i + 1) & 1].get(), 0, nullptr);
      wgpuRenderPassEncoderDraw(pass.get(), 3, 1, 0, 0);
      wgpuRenderPassEncoderEnd(pass.get());
    }
    WGPUCommandBufferDescriptor buffer_desc;
    auto commands = kv::gpu::Ref<WGPUCommandBuffer>::adopt(wgpuCommandEncoderFinish(encoder.get(), &buffer_desc));
    WGPUCommandBuffer list[] = {commands.get()};
    wgpuQueueSubmit(gpu.queue.get(), 1, list);
    auto done = kv::gpu::wait_for_submitted_work(gpu, 30s);
    if (!done) state.SkipWithError(done.error().c_str());
  };
  frame();
  for (auto _ : state) frame();
  state.counters["passes"] = double(passes);
}

// Passes of a constant colour: the floor of independent passes.
void bare_passes(benchmark::State& state) {
  auto pipeline = fullscreen_pipeline("@fragment fn fs() -> @location(0) vec4<f32> { return vec4<f32>(0.2, 0.4, 0.6, 1.0); }\n",
                                      "bare");
  if (!pipeline) {
    state.SkipWithError(pipeline.error().c_str());
    return;
  }
  const uint32_t w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
  const kv::RenderTarget targets[2] = {kv::RenderTarget::create(context(), w, h, "bare0"),
                                       kv::RenderTarget::create(context(), w, h, "bare1")};
  pass_frames(state, pipeline->get(), targets, nullptr);
}

// Passes that each copy the texel under every pixel from the target the pass before wrote, as the
// compositor's chain does: the floor of passes that wait for one another, which the rasteriser
// cannot overlap as it can the independent bare passes.
void chained_passes(benchmark::State& state) {
  auto pipeline = fullscreen_pipeline(
      "@group(0) @binding(0) var src: texture_2d<f32>;\n"
      "@fragment fn fs(@builtin(position) pos: vec4<f32>) -> @location(0) vec4<f32> {\n"
      "  return textureLoad(src, vec2<i32>(pos.xy), 0);\n}\n",
      "chained");
  if (!pipeline) {
    state.SkipWithError(pipeline.error().c_str());
    return;
  }
  auto& gpu = context();
  const uint32_t w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
  const kv::RenderTarget targets[2] = {kv::RenderTarget::create(gpu, w, h, "chain0"),
                                       kv::RenderTarget::create(gpu, w, h, "chain1")};
  auto layout = kv::gpu::Ref<WGPUBindGroupLayout>::adopt(wgpuRenderPipelineGetBindGroupLayout(pipeline->get(), 0));
  kv::gpu::Ref<WGPUBindGroup> reads[2];
  for (int i = 0; i < 2; ++i) {
    WGPUBindGroupEntry entry{};
    entry.binding = 0;
    entry.textureView = targets[i].view.get();
    WGPUBindGroupDescriptor group_desc;
    group_desc.layout = layout.get();
    group_desc.entryCount = 1;
    group_desc.entries = &entry;
    reads[i] = kv::gpu::Ref<WGPUBindGroup>::adopt(wgpuDeviceCreateBindGroup(gpu.device.get(), &group_desc));
  }
  pass_frames(state, pipeline->get(), targets, &reads);
}

// The stages of the single-pass benchmarks.
enum Stage : int64_t { kCopy, kEffect, kGenerator, kComposite };

kv::Uniforms plain(float mode, uint32_t w, uint32_t h) {
  kv::Uniforms u;
  u.a = {1.0f, 2.0f, 1.0f, mode};
  u.b = {float(w), float(h), 1.0f, 1.0f};
  u.p = {0.5f, 0.2f, 1.0f, 0.0f};
  u.color = {1.0f, 1.0f, 1.0f, 1.0f};
  u.xf = {0.0f, 0.0f, 1.0f, 0.0f};
  u.xf2 = {1.0f, 1.0f, 0.0f, 0.0f};
  return u;
}

std::string mode_name(int64_t stage, int64_t mode) {
  switch (stage) {
    case kEffect: return std::string(kv::display_name(kv::all_effect_kinds()[size_t(mode)]));
    case kGenerator: return std::string(kv::display_name(kv::kAllGenerators[size_t(mode)]));
    case kComposite: return std::string(kv::display_name(kv::kAllBlendModes[size_t(mode)]));
    default: return "copy";
  }
}

// One waited pass at 1280 x 720 into layer1: stage range(0) in mode range(1), with its specialised
// pipeline (range(2) = 1) or the general one (0). Effects read layer0, composites blend layer0
// over accum0 (an uncropped layer at 0.8 opacity), the copy is the master stage at full opacity
// from layer0. layer0 and accum0 hold generator pictures.
void single_pass(benchmark::State& state) {
  constexpr uint32_t w = 1280, h = 720;
  const int64_t stage = state.range(0), mode = state.range(1);
  const bool specialised = state.range(2) != 0;
  auto made = kv::Engine::create(context(), nullptr, w, h);
  if (!made) {
    state.SkipWithError(made.error().c_str());
    return;
  }
  kv::Engine& engine = **made;
  std::vector<kv::Pass> pictures(2);
  pictures[0].kind = pictures[1].kind = kv::PassKind::Generator;
  pictures[0].uniforms = plain(float(static_cast<int>(kv::Generator::Plasma)), w, h);
  pictures[0].target = kv::TextureRef::Layer(0);
  pictures[1].uniforms = plain(float(static_cast<int>(kv::Generator::Gradient)), w, h);
  pictures[1].target = kv::TextureRef::Accum(0);

  kv::Pass pass;
  pass.t0 = kv::TextureRef::Layer(0);
  pass.target = kv::TextureRef::Layer(1);
  switch (stage) {
    case kEffect: {
      auto effect = engine.effect_pass(kv::Effect::of_kind(kv::all_effect_kinds()[size_t(mode)]), 1.0f, 2.0, w, h,
                                       kv::AudioBands{});
      pass.kind = effect->kind;
      pass.uniforms = effect->uniforms;
      break;
    }
    case kGenerator:
      pass.kind = kv::PassKind::Generator;
      pass.uniforms = plain(float(mode), w, h);
      break;
    case kComposite:
      pass.kind = kv::PassKind::Composite;
      pass.uniforms = plain(float(mode), w, h);
      pass.uniforms.a[2] = 0.8f;
      pass.t0 = kv::TextureRef::Accum(0);
      pass.t1 = kv::TextureRef::Layer(0);
      break;
    default:
      pass.kind = kv::PassKind::Master;
      pass.uniforms = plain(0.0f, w, h);
      break;
  }

  std::vector<kv::Pass> passes;
  auto run = [&](const std::vector<kv::Pass>& list) {
    passes = list;
    engine.run_passes(passes);
    auto done = kv::gpu::wait_for_submitted_work(context(), 30s);
    if (!done) state.SkipWithError(done.error().c_str());
  };
  run(pictures);
  const std::optional<kv::PipelineVariant> variant = kv::pipeline_variant(pass);
  if (specialised && variant) {
    run({pass});  // asks for its pipeline
    if (!build_specialised_pipelines(engine)) state.SkipWithError("the specialised pipeline was not built");
  } else if (variant) {
    engine.specialised_pipelines[variant->key()].state = kv::SpecialisedPipeline::State::Failed;  // keeps the general one
  }
  run({pass});  // first use
  const uint64_t before = engine.specialised_passes_executed;
  for (auto _ : state) run({pass});
  const bool used = engine.specialised_passes_executed - before == uint64_t(state.iterations());
  if (specialised && variant && !used) state.SkipWithError("the specialised pipeline was not used");
  state.SetLabel(mode_name(stage, mode));
}

// The device call a specialised pipeline costs the thread that makes it (on GL, the UI thread,
// one a frame): the Blur variant, created and dropped. Run with MESA_SHADER_CACHE_DISABLE=true to
// see it without the driver's shader cache.
void pipeline_build(benchmark::State& state) {
  auto made = kv::Engine::create(context(), nullptr, 64, 36);
  if (!made) {
    state.SkipWithError(made.error().c_str());
    return;
  }
  kv::Engine& engine = **made;
  const kv::PipelineVariant variant{kv::PassKind::Effect, uint32_t(kv::EffectKind::Blur), true};
  for (auto _ : state) {
    auto pipeline = kv::build_variant_pipeline(engine.gpu, engine.pipeline_layout.get(), engine.module.get(), variant);
    if (!pipeline) state.SkipWithError(pipeline.error().c_str());
  }
  state.SetLabel(kv::pipeline_variant_label(variant));
}

void BM_Starter(benchmark::State& state) { render_composition(state, starter); }
void BM_EightLayersTwoEffects(benchmark::State& state) { render_composition(state, eight_layers); }
void BM_EightLayersTwoEffectsGeneral(benchmark::State& state) { render_composition(state, eight_layers, false); }

constexpr int kRepetitions = 5;

// The floors keep the pass counts of the full chain: starter = clear + source + preview + composite
// + master = 5; eight layers = clear + 8 x (source + 2 effects + preview + composite) + master = 42.
// The frames now run without the clear and the master copy (3 and 40 passes): the floors of
// those counts are measured too.
BENCHMARK(BM_Starter)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime()
    ->MinTime(0.5)->Repetitions(kRepetitions)->DisplayAggregatesOnly(true);
BENCHMARK(bare_passes)->Name("BM_BarePasses")->Args({1280, 720, 5})->Args({1920, 1080, 5})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5)->Repetitions(kRepetitions)->DisplayAggregatesOnly(true);
BENCHMARK(BM_EightLayersTwoEffects)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)
    ->UseRealTime()->MinTime(0.5)->Repetitions(kRepetitions)->DisplayAggregatesOnly(true);
BENCHMARK(BM_EightLayersTwoEffectsGeneral)->Args({1280, 720})->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(3)->Repetitions(3)->DisplayAggregatesOnly(true);
BENCHMARK(bare_passes)->Name("BM_BarePasses")->Args({1280, 720, 42})->Args({1920, 1080, 42})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5)->Repetitions(kRepetitions)->DisplayAggregatesOnly(true);
BENCHMARK(bare_passes)->Name("BM_BarePasses")->Args({1280, 720, 3})->Args({1920, 1080, 3})
    ->Args({1280, 720, 40})->Args({1920, 1080, 40})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5)
    ->Repetitions(kRepetitions)->DisplayAggregatesOnly(true);
BENCHMARK(chained_passes)->Name("BM_ChainedPasses")->Args({1280, 720, 3})->Args({1920, 1080, 3})
    ->Args({1280, 720, 40})->Args({1920, 1080, 40})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5)
    ->Repetitions(kRepetitions)->DisplayAggregatesOnly(true);
BENCHMARK(single_pass)->Name("BM_CopyPass")->Args({kCopy, 0, 0})->Unit(benchmark::kMillisecond)->UseRealTime()
    ->MinTime(0.2)->Repetitions(kRepetitions)->DisplayAggregatesOnly(true);
BENCHMARK(single_pass)->Name("BM_EffectPass")->Apply([](benchmark::internal::Benchmark* b) {
  for (int64_t kind = 0; kind < int64_t(kv::kEffectKindCount); ++kind) b->Args({kEffect, kind, 1});
})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.2)->Repetitions(kRepetitions)->DisplayAggregatesOnly(true);
BENCHMARK(single_pass)->Name("BM_GeneratorPass")->Apply([](benchmark::internal::Benchmark* b) {
  for (int64_t g = 0; g < int64_t(kv::kGeneratorCount); ++g) b->Args({kGenerator, g, 1});
})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.2)->Repetitions(kRepetitions)->DisplayAggregatesOnly(true);
BENCHMARK(single_pass)->Name("BM_CompositePass")->Apply([](benchmark::internal::Benchmark* b) {
  for (int64_t m = 0; m < int64_t(kv::kBlendModeCount); ++m) b->Args({kComposite, m, 1});
})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.2)->Repetitions(kRepetitions)->DisplayAggregatesOnly(true);
// The general pipelines, which carry the code of every mode: two effects, a generator, a blend.
BENCHMARK(single_pass)->Name("BM_GeneralPass")->Args({kEffect, int64_t(kv::EffectKind::Invert), 0})
    ->Args({kEffect, int64_t(kv::EffectKind::Blur), 0})->Args({kGenerator, int64_t(kv::Generator::Plasma), 0})
    ->Args({kComposite, int64_t(kv::BlendMode::Screen), 0})->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(5)->Repetitions(3)->DisplayAggregatesOnly(true);

BENCHMARK(pipeline_build)->Name("BM_PipelineBuild")->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(5)->Repetitions(3)->DisplayAggregatesOnly(true);

// The console output, and at the end the ratios of the medians.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Aggregate || run.aggregate_name != "median") continue;
      medians_[run.run_name.function_name + "/" + run.run_name.args] = run.GetAdjustedRealTime();
      if (!run.report_label.empty()) labels_[run.run_name.function_name + "/" + run.run_name.args] = run.report_label;
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nMedians, ratio to the floor of the same passes (bare constant-colour passes):\n");
    ratio("starter 1280 x 720", "BM_Starter/1280/720", "BM_BarePasses/1280/720/5", 1.5);
    ratio("starter 1920 x 1080", "BM_Starter/1920/1080", "BM_BarePasses/1920/1080/5", 1.5);
    ratio("8 layers x 2 effects 1280 x 720", "BM_EightLayersTwoEffects/1280/720", "BM_BarePasses/1280/720/42", 3.0);
    ratio("8 layers x 2 effects 1920 x 1080", "BM_EightLayersTwoEffects/1920/1080", "BM_BarePasses/1920/1080/42",
          3.0);
    ratio("the same 1280 x 720, general pipelines", "BM_EightLayersTwoEffectsGeneral/1280/720",
          "BM_BarePasses/1280/720/42", 3.0);
    std::printf("\nThe same medians against bare passes of the count the frames now run (3 and 40):\n");
    ratio("starter 1280 x 720", "BM_Starter/1280/720", "BM_BarePasses/1280/720/3", 1.5);
    ratio("starter 1920 x 1080", "BM_Starter/1920/1080", "BM_BarePasses/1920/1080/3", 1.5);
    ratio("8 layers x 2 effects 1280 x 720", "BM_EightLayersTwoEffects/1280/720", "BM_BarePasses/1280/720/40", 3.0);
    ratio("8 layers x 2 effects 1920 x 1080", "BM_EightLayersTwoEffects/1920/1080", "BM_BarePasses/1920/1080/40",
          3.0);
    std::printf("\nThe same medians against chains of plain copies of that count, each pass reading what the pass\n"
                "before wrote, as the compositor's passes do:\n");
    ratio("starter 1280 x 720", "BM_Starter/1280/720", "BM_ChainedPasses/1280/720/3", 1.5);
    ratio("starter 1920 x 1080", "BM_Starter/1920/1080", "BM_ChainedPasses/1920/1080/3", 1.5);
    ratio("8 layers x 2 effects 1280 x 720", "BM_EightLayersTwoEffects/1280/720", "BM_ChainedPasses/1280/720/40", 3.0);
    ratio("8 layers x 2 effects 1920 x 1080", "BM_EightLayersTwoEffects/1920/1080", "BM_ChainedPasses/1920/1080/40",
          3.0);
    std::printf("\nA chain of plain copies against the same count of bare passes:\n");
    ratio("3 passes 1920 x 1080", "BM_ChainedPasses/1920/1080/3", "BM_BarePasses/1920/1080/3", 1.5);
    ratio("40 passes 1920 x 1080", "BM_ChainedPasses/1920/1080/40", "BM_BarePasses/1920/1080/40", 3.0);

    const auto copy = medians_.find("BM_CopyPass/0/0/0");
    if (copy == medians_.end()) return;
    std::printf("\nOne waited 1280 x 720 pass, specialised, against a copy pass (%.2f ms)\n", copy->second);
    print_slowest("effects, the ten slowest", "BM_EffectPass/", 10, copy->second);
    print_slowest("generators", "BM_GeneratorPass/", 8, copy->second);
    print_slowest("blend modes (uncropped composite)", "BM_CompositePass/", 8, copy->second);
    print_slowest("general pipelines (every mode's code)", "BM_GeneralPass/", 4, copy->second);
  }

 private:
  void print_slowest(const char* what, const std::string& prefix, size_t count, double copy_ms) {
    std::vector<std::pair<double, std::string>> found;
    for (const auto& [name, ms] : medians_) {
      if (name.starts_with(prefix)) found.push_back({ms, labels_[name]});
    }
    std::sort(found.rbegin(), found.rend());
    std::printf("  %s:\n", what);
    for (size_t i = 0; i < found.size() && i < count; ++i) {
      std::printf("    %-22s %7.2f ms  %5.2f x copy\n", found[i].second.c_str(), found[i].first, found[i].first / copy_ms);
    }
  }

  void ratio(const char* what, const std::string& frame, const std::string& floor, double limit) {
    auto f = medians_.find(frame), b = medians_.find(floor);
    if (f == medians_.end() || b == medians_.end()) return;
    const double r = f->second / b->second;
    std::printf("  %-34s %8.2f ms vs %8.2f ms  %5.2f x (limit %.1f x)%s\n", what, f->second, b->second, r, limit,
                r <= limit ? "" : "  OVER");
  }

  std::map<std::string, double> medians_;
  std::map<std::string, std::string> labels_;
};

}  // namespace

int main(int argc, char** argv) {
  // The cases run interleaved, their repetitions in random order, unless the command line says
  // otherwise: a frame and its floor are then measured over the same stretch of the run, so that
  // a load that changes meanwhile moves both alike instead of one ratio's two halves.
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  const bool chosen = std::any_of(args.begin(), args.end(), [](const char* arg) {
    return std::string_view(arg).starts_with("--benchmark_enable_random_interleaving");
  });
  if (!chosen) args.insert(args.begin() + 1, interleave.data());
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
