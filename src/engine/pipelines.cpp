// Pipelines specialised to one mode of the generator, effect and composite stages: which variant
// a pass runs with, which ones a composition uses, and their builds in priority order on the
// compile workers or, where only this thread may use the device, a few device calls a frame.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <exception>

#include "engine/engine_internal.h"

namespace kv {
using namespace engine_detail;

namespace {

constexpr const char* kPipelineThread = "shader-compile";
constexpr const char* kPipelineSpawnFailure = "failed to spawn pipeline build thread";
// How far inside its crop box a composite's pixel centres must lie to skip the mask: far more
// than the rounding of the shader's few operations, far less than half a pixel of 8192.
constexpr double kCropMargin = 1.0e-5;

uint32_t mode_count(PassKind kind) {
  switch (kind) {
    case PassKind::Generator: return kGeneratorCount;
    case PassKind::Effect: return kEffectKindCount;
    case PassKind::Composite: return kBlendModeCount;
    default: return 0;
  }
}

const char* entry_point(PassKind kind) {
  switch (kind) {
    case PassKind::Generator: return "fs_generator";
    case PassKind::Effect: return "fs_effect";
    default: return "fs_composite";
  }
}

// The mode as the shader reads it (truncated), when it names an entry of the stage's list.
std::optional<uint32_t> listed_mode(float mode, uint32_t count) {
  if (!(mode >= 0.0f && mode < float(count))) return std::nullopt;  // also NaN
  return uint32_t(mode);
}

// True when every pixel centre of the target, in the layer's own coordinates (layer_coords), lies
// inside the crop box: the shader's crop mask is then 1 on every pixel. The map is affine and the
// box convex, so the four corner pixel centres decide.
bool crop_box_covers_target(const Uniforms& u) {
  const double w = u.b[0], h = u.b[1];
  if (!(w >= 1.0 && h >= 1.0)) return false;
  const double asp = w / h;
  const double scale = std::max<double>(u.xf[2], 0.0001);
  const double sx = scale * std::max<double>(u.xf2[0], 0.0001);
  const double sy = scale * std::max<double>(u.xf2[1], 0.0001);
  const double cos_r = std::cos(-double(u.xf[3])), sin_r = std::sin(-double(u.xf[3]));
  const double x_min = (-0.5 + u.xf2[2]) * asp + kCropMargin, x_max = (0.5 - u.xf2[3]) * asp - kCropMargin;
  const double y_min = -0.5 + u.xf3[0] + kCropMargin, y_max = 0.5 - u.xf3[1] - kCropMargin;
  for (double uv_x : {0.5 / w, 1.0 - 0.5 / w}) {
    for (double uv_y : {0.5 / h, 1.0 - 0.5 / h}) {
      const double cx = (uv_x - 0.5) * asp - u.xf[0];
      const double cy = (uv_y - 0.5) + u.xf[1];
      const double lx = (cos_r * cx - sin_r * cy) / sx;
      const double ly = (sin_r * cx + cos_r * cy) / sy;
      if (!(lx >= x_min && lx <= x_max && ly >= y_min && ly <= y_max)) return false;
    }
  }
  return true;
}

}  // namespace

std::optional<PipelineVariant> pipeline_variant(const Pass& pass) {
  const uint32_t count = mode_count(pass.kind);
  if (count == 0) return std::nullopt;
  auto mode = listed_mode(pass.uniforms.a[3], count);
  if (!mode) return std::nullopt;
  PipelineVariant variant{pass.kind, *mode, true};
  if (pass.kind == PassKind::Composite) {
    variant.crop = !crop_box_covers_target(pass.uniforms);
    variant.black_base = pass.uniforms.xf3[2] > 0.5f;
  }
  return variant;
}

std::vector<PipelineVariant> all_pipeline_variants() {
  std::vector<PipelineVariant> variants;
  for (PassKind kind : {PassKind::Generator, PassKind::Effect, PassKind::Composite}) {
    for (uint32_t mode = 0; mode < mode_count(kind); ++mode) {
      variants.push_back({kind, mode, true});
      if (kind != PassKind::Composite) continue;
      variants.push_back({kind, mode, false});
      variants.push_back({kind, mode, true, true});
      variants.push_back({kind, mode, false, true});
    }
  }
  return variants;
}

std::string pipeline_variant_label(const PipelineVariant& variant) {
  std::string label = std::string(entry_point(variant.kind)) + " " + std::to_string(variant.mode);
  if (variant.kind == PassKind::Composite && !variant.crop) label += " uncropped";
  if (variant.kind == PassKind::Composite && variant.black_base) label += " over black";
  return label;
}

std::vector<PipelineVariant> composition_pipeline_variants(const Composition& composition) {
  std::array<bool, kGeneratorCount> generators{};
  std::array<bool, kEffectKindCount> effects{};
  std::array<bool, kBlendModeCount> blends{};
  bool crossfades = false;
  auto mark = [](auto& used, auto value) {
    const size_t index = size_t(static_cast<int>(value));
    if (index < used.size()) used[index] = true;
  };
  auto mark_effects = [&](const std::vector<Effect>& list) {
    for (const Effect& effect : list) {
      if (!effect.custom) mark(effects, effect.kind);
    }
  };
  for (const Layer& layer : composition.layers) {
    for (const auto& cell : layer.clips) {
      if (!cell) continue;
      if (const Generator* generator = std::get_if<Generator>(&cell->source)) mark(generators, *generator);
      mark_effects(cell->effects);
    }
    mark_effects(layer.effects);
    mark(blends, layer.blend);
    crossfades = crossfades || layer.transition_secs > 0.0f;
  }
  mark_effects(composition.master_effects);

  std::vector<PipelineVariant> variants;
  for (uint32_t mode = 0; mode < kGeneratorCount; ++mode) {
    if (generators[mode]) variants.push_back({PassKind::Generator, mode, true});
  }
  for (uint32_t mode = 0; mode < kEffectKindCount; ++mode) {
    if (effects[mode]) variants.push_back({PassKind::Effect, mode, true});
  }
  // A layer's composite keeps the crop mask or not as its transform moves, and goes over the
  // empty frame when no layer below it draws.
  for (uint32_t mode = 0; mode < kBlendModeCount; ++mode) {
    if (!blends[mode]) continue;
    for (bool crop : {false, true}) {
      for (bool black_base : {false, true}) variants.push_back({PassKind::Composite, mode, crop, black_base});
    }
  }
  // The crossfade mixes the two clips with an untransformed Normal composite.
  const PipelineVariant mix{PassKind::Composite, uint32_t(static_cast<int>(BlendMode::Normal)), false, false};
  if (crossfades && !blends[mix.mode]) variants.push_back(mix);
  return variants;
}

Result<gpu::Ref<WGPURenderPipeline>> build_variant_pipeline(const gpu::GpuContext& gpu, WGPUPipelineLayout layout,
                                                            WGPUShaderModule module, const PipelineVariant& variant) {
  std::vector<WGPUConstantEntry> constants(1);
  constants[0].value = double(variant.mode);
  switch (variant.kind) {
    case PassKind::Generator: constants[0].key = gpu::to_string_view("PIPELINE_GENERATOR_MODE"); break;
    case PassKind::Effect: constants[0].key = gpu::to_string_view("PIPELINE_EFFECT_MODE"); break;
    case PassKind::Composite:
      constants[0].key = gpu::to_string_view("PIPELINE_BLEND_MODE");
      constants.emplace_back();
      constants[1].key = gpu::to_string_view("PIPELINE_CROP");
      constants[1].value = variant.crop ? 1.0 : 0.0;
      constants.emplace_back();
      constants[2].key = gpu::to_string_view("PIPELINE_BLACK_BASE");
      constants[2].value = variant.black_base ? 1.0 : 0.0;
      break;
    default: return fail("no pipeline variant for this pass kind");
  }
  if (variant.kind != PassKind::Generator) {
    // The engine's effects and composites read textures of their target's size.
    WGPUConstantEntry texel_reads;
    texel_reads.key = gpu::to_string_view("PIPELINE_TEXEL_READS");
    texel_reads.value = 1.0;
    constants.push_back(texel_reads);
  }
  const std::string label = pipeline_variant_label(variant);
  gpu::push_error_scopes(gpu.device.get());
  auto pipeline = create_compositor_pipeline(gpu, layout, module, entry_point(variant.kind), label, constants);
  if (Status status = gpu::pop_error_scopes(gpu); !status) return std::unexpected(status.error());
  return pipeline;
}

// ---- The engine's side -----------------------------------------------------------------------

std::deque<PipelineVariant>& PipelineBuildQueues::of(PipelinePriority priority) {
  switch (priority) {
    case PipelinePriority::InUse: return in_use;
    case PipelinePriority::Composition: return composition;
    case PipelinePriority::Background: break;
  }
  return background;
}

void Engine::request_pipeline(const PipelineVariant& variant, PipelinePriority priority) {
  auto [it, inserted] = specialised_pipelines.try_emplace(variant.key());
  SpecialisedPipeline& entry = it->second;
  if (!inserted) {
    if (entry.state != SpecialisedPipeline::State::Pending || entry.on_worker || entry.priority <= priority) return;
    std::erase(pipeline_builds.of(entry.priority), variant);  // it moves up
  }
  entry.priority = priority;
  pipeline_builds.of(priority).push_back(variant);
  if (workers_may_use_device() && priority != PipelinePriority::Background) hand_pipeline_builds_to_workers();
}

void Engine::request_composition_pipelines(const Composition& composition) {
  for (const PipelineVariant& variant : composition_pipeline_variants(composition)) {
    request_pipeline(variant, PipelinePriority::Composition);
  }
}

void Engine::build_pipelines_in_background() {
  const std::vector<PipelineVariant> variants = all_pipeline_variants();
  for (PassKind kind : {PassKind::Effect, PassKind::Generator, PassKind::Composite}) {
    for (const PipelineVariant& variant : variants) {
      if (variant.kind == kind) request_pipeline(variant, PipelinePriority::Background);
    }
  }
}

bool Engine::pipeline_ready(const PipelineVariant& variant) const {
  auto it = specialised_pipelines.find(variant.key());
  return it != specialised_pipelines.end() && it->second.state == SpecialisedPipeline::State::Ready;
}

bool Engine::pipeline_builds_idle() const {
  return std::none_of(specialised_pipelines.begin(), specialised_pipelines.end(), [](const auto& item) {
    const SpecialisedPipeline::State state = item.second.state;
    return state == SpecialisedPipeline::State::Pending || state == SpecialisedPipeline::State::Built;
  });
}

bool Engine::show_shaders_compiling() const {
  if (!device_builds.empty()) return true;
  return std::any_of(custom_pipelines.begin(), custom_pipelines.end(),
                     [](const auto& item) { return item.second.state == ShaderEntry::State::Pending; });
}

bool Engine::hand_pipeline_builds_to_workers() {
  for (PipelinePriority priority : {PipelinePriority::InUse, PipelinePriority::Composition, PipelinePriority::Background}) {
    std::deque<PipelineVariant>& queue = pipeline_builds.of(priority);
    while (!queue.empty()) {
      // The rest wait for the show's own shaders and go one at a time, so that a shader compile
      // asked for meanwhile never queues behind more than one of them.
      if (priority == PipelinePriority::Background && (pipeline_jobs_running_ > 0 || show_shaders_compiling())) {
        return true;
      }
      const PipelineVariant variant = queue.front();
      SpecialisedPipeline& entry = specialised_pipelines[variant.key()];
      if (entry.state != SpecialisedPipeline::State::Pending) {
        queue.pop_front();
        continue;
      }
      auto body = [gpu = this->gpu, layout = pipeline_layout, module = this->module, variant,
                   results = pipeline_results.sender()] {
        PipelineResult result{variant, std::unexpected(std::string("the build did not run"))};
        try {
          result.result = build_variant_pipeline(gpu, layout.get(), module.get(), variant);
        } catch (const std::exception& error) {
          result.result = std::unexpected(std::string(error.what()));
        }
        results.send(std::move(result));
      };
      Status queued = compile_pool ? compile_pool->submit({kPipelineThread, kPipelineSpawnFailure, std::move(body)})
                                   : Status(fail(kPipelineSpawnFailure));
      if (!queued) return false;
      queue.pop_front();
      entry.on_worker = true;
      ++pipeline_jobs_running_;
    }
  }
  return true;
}

void Engine::store_pipeline_result(uint32_t key, Result<gpu::Ref<WGPURenderPipeline>> result) {
  SpecialisedPipeline& entry = specialised_pipelines[key];
  entry.on_worker = false;
  if (entry.state != SpecialisedPipeline::State::Pending) return;  // given up on meanwhile
  if (result && result->get()) {
    entry.state = SpecialisedPipeline::State::Built;
    entry.pipeline = std::move(*result);
  } else {
    // The general pipeline goes on drawing the mode; a broken module is reported once, at creation.
    entry.state = SpecialisedPipeline::State::Failed;
    entry.pipeline.reset();
  }
}

bool Engine::build_next_pipeline(std::deque<PipelineVariant>& queue) {
  while (!queue.empty()) {
    const PipelineVariant variant = queue.front();
    queue.pop_front();
    auto it = specialised_pipelines.find(variant.key());
    if (it == specialised_pipelines.end() || it->second.state != SpecialisedPipeline::State::Pending) continue;
    store_pipeline_result(variant.key(), build_variant_pipeline(gpu, pipeline_layout.get(), module.get(), variant));
    if (it->second.state == SpecialisedPipeline::State::Built) pipeline_first_draws.push_back(variant);
    return true;
  }
  return false;
}

bool Engine::draw_next_pipeline_first_time() {
  while (!pipeline_first_draws.empty()) {
    const PipelineVariant variant = pipeline_first_draws.front();
    pipeline_first_draws.pop_front();
    auto it = specialised_pipelines.find(variant.key());
    if (it == specialised_pipelines.end() || it->second.state != SpecialisedPipeline::State::Built) continue;
    // The kinds of input a frame binds for the stage: what decides the rasteriser's code is
    // their format and sides, not the target's size.
    const uint32_t input_width = std::has_single_bit(width) ? 2 : 3;
    const uint32_t input_height = std::has_single_bit(height) ? 2 : 3;
    if (first_draw_input.width != input_width || first_draw_input.height != input_height) {
      first_draw_input = RenderTarget::create(gpu, input_width, input_height, "pipeline first draw input");
    }
    if (!first_draw_target.texture) first_draw_target = RenderTarget::create(gpu, 1, 1, "pipeline first draw");
    Pass pass;
    pass.kind = variant.kind;
    pass.uniforms = plain_uniforms(0.0f, 0.0f, 1.0f, float(variant.mode), 1.0f, 1.0f);
    WGPUTextureView frame_sized = first_draw_input.view.get(), none = dummy.view.get();
    PassViews views{first_draw_target.view.get(), none, none};
    if (variant.kind == PassKind::Effect) views.t0 = frame_sized;
    if (variant.kind == PassKind::Composite) {
      views.t0 = variant.black_base ? none : frame_sized;
      views.t1 = frame_sized;
    }
    submit_passes({pass}, {it->second.pipeline.get()}, {views});
    it->second.state = SpecialisedPipeline::State::Ready;
    return true;
  }
  return false;
}

bool Engine::run_pipeline_step(bool workers_build) {
  if (!workers_build && build_next_pipeline(pipeline_builds.composition)) return true;
  if (draw_next_pipeline_first_time()) return true;
  return !workers_build && !show_shaders_compiling() && build_next_pipeline(pipeline_builds.background);
}

void Engine::advance_pipeline_builds() {
  for (PipelineResult& result : pipeline_results.take_all()) {
    if (pipeline_jobs_running_ > 0) --pipeline_jobs_running_;
    const uint32_t key = result.variant.key();
    store_pipeline_result(key, std::move(result.result));
    if (specialised_pipelines[key].state == SpecialisedPipeline::State::Built) {
      pipeline_first_draws.push_back(result.variant);
    }
  }
  // Without a worker, this thread builds the variants meanwhile, as where workers may not use the device.
  const bool workers_build = workers_may_use_device() && hand_pipeline_builds_to_workers();
  if (run_device_build_step()) return;  // the show's own shaders first, one call a frame
  // A pass on the general pipeline costs every frame several times what its variant costs once to
  // build: those are all built now. Their first draw is the next frame's.
  if (!workers_build) {
    while (build_next_pipeline(pipeline_builds.in_use)) {
    }
  }
  const auto start = std::chrono::steady_clock::now();
  while (run_pipeline_step(workers_build) && std::chrono::steady_clock::now() - start < pipeline_build_budget) {
  }
}

}  // namespace kv
