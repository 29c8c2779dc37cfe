// Frame cost of the compositor: the starter composition and an 8-layer composition with two
// effects on each layer, at 1280 x 720 and 1920 x 1080, each frame waited for on the GPU. Beside
// them, the same number of bare fullscreen passes (a constant-colour shader) straight through
// Dawn: the floor that the compositor's passes are measured against.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>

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

void render_composition(benchmark::State& state, Composition (*make)(uint32_t, uint32_t)) {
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
  frame();  // first use of every pipeline and target
  uint64_t before = (*engine)->passes_executed;
  for (auto _ : state) frame();
  state.counters["passes"] = double((*engine)->passes_executed - before) / double(state.iterations());
  for (const std::string& notice : (*engine)->notices) std::fprintf(stderr, "notice: %s\n", notice.c_str());
}

// N passes of a constant-colour fullscreen triangle, ping-ponging between two targets, one
// submission, waited for.
void bare_passes(benchmark::State& state) {
  const uint32_t w = uint32_t(state.range(0)), h = uint32_t(state.range(1));
  const int64_t passes = state.range(2);
  auto& gpu = context();
  auto module = kv::gpu::create_wgsl_module(gpu,
                                            "@vertex fn vs(@builtin(vertex_index) i: u32) -> @builtin(position) vec4<f32> {\n"
                                            "  let x = f32((i << 1u) & 2u); let y = f32(i & 2u);\n"
                                            "  return vec4<f32>(2.0 * x - 1.0, 1.0 - 2.0 * y, 0.0, 1.0);\n}\n"
                                            "@fragment fn fs() -> @location(0) vec4<f32> { return vec4<f32>(0.2, 0.4, 0.6, 1.0); }\n",
                                            "bare");
  if (!module) {
    state.SkipWithError(module.error().c_str());
    return;
  }
  WGPUPipelineLayoutDescriptor layout_desc;
  auto layout = kv::gpu::Ref<WGPUPipelineLayout>::adopt(wgpuDeviceCreatePipelineLayout(gpu.device.get(), &layout_desc));
  WGPUColorTargetState color;
  color.format = WGPUTextureFormat_RGBA8Unorm;
  WGPUFragmentState fragment;
  fragment.module = module->get();
  fragment.entryPoint = kv::gpu::to_string_view("fs");
  fragment.targetCount = 1;
  fragment.targets = &color;
  WGPURenderPipelineDescriptor desc;
  desc.layout = layout.get();
  desc.vertex.module = module->get();
  desc.vertex.entryPoint = kv::gpu::to_string_view("vs");
  desc.primitive.topology = WGPUPrimitiveTopology_TriangleList;
  desc.fragment = &fragment;
  auto pipeline = kv::gpu::Ref<WGPURenderPipeline>::adopt(wgpuDeviceCreateRenderPipeline(gpu.device.get(), &desc));
  kv::RenderTarget targets[2] = {kv::RenderTarget::create(gpu, w, h, "bare0"), kv::RenderTarget::create(gpu, w, h, "bare1")};

  auto frame = [&] {
    WGPUCommandEncoderDescriptor encoder_desc;
    auto encoder = kv::gpu::Ref<WGPUCommandEncoder>::adopt(wgpuDeviceCreateCommandEncoder(gpu.device.get(), &encoder_desc));
    for (int64_t i = 0; i < passes; ++i) {
      WGPURenderPassColorAttachment attachment;
      attachment.view = targets[i & 1].view.get();
      attachment.loadOp = WGPULoadOp_Clear;
      attachment.storeOp = WGPUStoreOp_Store;
      WGPURenderPassDescriptor pass_desc;
      pass_desc.colorAttachmentCount = 1;
      pass_desc.colorAttachments = &attachment;
      auto pass = kv::gpu::Ref<WGPURenderPassEncoder>::adopt(wgpuCommandEncoderBeginRenderPass(encoder.get(), &pass_desc));
      wgpuRenderPassEncoderSetPipeline(pass.get(), pipeline.get());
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

void BM_Starter(benchmark::State& state) { render_composition(state, starter); }
void BM_EightLayersTwoEffects(benchmark::State& state) { render_composition(state, eight_layers); }

// Pass counts of one frame: starter = clear + source + preview + composite + master = 5;
// eight layers = clear + 8 x (source + 2 effects + preview + composite) + master = 42.
BENCHMARK(BM_Starter)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(bare_passes)->Name("BM_BarePasses")->Args({1280, 720, 5})->Args({1920, 1080, 5})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_EightLayersTwoEffects)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond)
    ->UseRealTime()->MinTime(2.0);
BENCHMARK(bare_passes)->Name("BM_BarePasses")->Args({1280, 720, 42})->Args({1920, 1080, 42})
    ->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
