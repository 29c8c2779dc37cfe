// Pipelines specialised to one mode of the generator, effect and composite stages: which variant
// a pass runs with, and their builds on the compile workers or, where only this thread may use
// the device, one device call a frame.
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

void Engine::request_pipeline(const PipelineVariant& variant) {
  const uint32_t key = variant.key();
  if (specialised_pipelines.contains(key)) return;
  specialised_pipelines[key] = SpecialisedPipeline{};  // Pending
  if (!workers_may_use_device()) {
    pipeline_builds.push_back(variant);
    return;
  }
  auto body = [gpu = this->gpu, layout = pipeline_layout, module = this->module, variant,
               results = pipeline_results.sender()] {
    PipelineResult result{variant.key(), std::unexpected(std::string("the build did not run"))};
    try {
      result.result = build_variant_pipeline(gpu, layout.get(), module.get(), variant);
    } catch (const std::exception& error) {
      result.result = std::unexpected(std::string(error.what()));
    }
    results.send(std::move(result));
  };
  Status queued = compile_pool ? compile_pool->submit({kPipelineThread, kPipelineSpawnFailure, std::move(body)})
                               : Status(fail(kPipelineSpawnFailure));
  // Without a worker, this thread builds it, one a frame, as where workers may not use the device.
  if (!queued) pipeline_builds.push_back(variant);
}

void Engine::store_pipeline_result(uint32_t key, Result<gpu::Ref<WGPURenderPipeline>> result) {
  SpecialisedPipeline& entry = specialised_pipelines[key];
  if (result && result->get()) {
    entry.state = SpecialisedPipeline::State::Ready;
    entry.pipeline = std::move(*result);
  } else {
    // The general pipeline goes on drawing the mode; a broken module is reported once, at creation.
    entry.state = SpecialisedPipeline::State::Failed;
    entry.pipeline.reset();
  }
}

void Engine::advance_pipeline_builds() {
  for (PipelineResult& result : pipeline_results.take_all()) {
    store_pipeline_result(result.key, std::move(result.result));
  }
  if (run_device_build_step() || pipeline_builds.empty()) return;
  const PipelineVariant variant = pipeline_builds.front();
  pipeline_builds.pop_front();
  store_pipeline_result(variant.key(), build_variant_pipeline(gpu, pipeline_layout.get(), module.get(), variant));
}

}  // namespace kv
