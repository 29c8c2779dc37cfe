// AI-written shaders and ISF files in the shared shader map: ids, pipelines built from the
// compositor module plus the custom code, and their compile on the engine's compile workers.

#include <exception>

#include "engine/engine_internal.h"
#include "engine/isf_pipeline.h"
#include "platform/siphash.h"

namespace kv {
using namespace engine_detail;

namespace {

// Turns custom shader code into render pipelines by one of two routes. Where workers may use the
// device, the job carries it and compile_shader builds the pipeline on the worker. Otherwise the
// job's device stays empty, the worker returns only the finished text, and create_prepared_module
// followed by create_prepared_pipeline does the device steps. Both entry points of the engine mark
// the id as pending in custom_pipelines, then queue the job. Outcomes come back through the
// shader_results channel, or straight through store_shader_result when queueing fails.
constexpr const char* kShaderThread = "shader-compile";
constexpr const char* kIsfThread = "isf-compile";
constexpr const char* kShaderSpawnFailure = "failed to spawn shader compile thread";
constexpr const char* kIsfSpawnFailure = "failed to spawn ISF compile thread";

// Everything before the custom code: the module, an empty line's end and the marker line.
std::string custom_shader_prefix(ShaderKind kind) {
  std::string text(compositor_module_text());
  text += "\n// ---- custom ";
  text += variant_name(kind);
  text += " ----\n";
  return text;
}

// The shader module of a custom shader, without error scopes of its own.
gpu::Ref<WGPUShaderModule> create_custom_module(const gpu::GpuContext& gpu, std::string_view text) {
  WGPUShaderSourceWGSL source;
  source.code = gpu::to_string_view(text);
  WGPUShaderModuleDescriptor desc;
  desc.nextInChain = &source.chain;
  desc.label = gpu::to_string_view("custom shader");
  return gpu::Ref<WGPUShaderModule>::adopt(wgpuDeviceCreateShaderModule(gpu.device.get(), &desc));
}

Result<gpu::Ref<WGPUShaderModule>> build_custom_module(const gpu::GpuContext& gpu, std::string_view text) {
  gpu::push_error_scopes(gpu.device.get());
  auto module = create_custom_module(gpu, text);
  if (Status status = gpu::pop_error_scopes(gpu); !status) return std::unexpected(status.error());
  return module;
}

Result<gpu::Ref<WGPURenderPipeline>> build_pipeline_from_module(const gpu::GpuContext& gpu, WGPUPipelineLayout layout,
                                                                WGPUShaderModule module) {
  gpu::push_error_scopes(gpu.device.get());
  auto pipeline = create_compositor_pipeline(gpu, layout, module, "fs_custom", "fs_custom");
  if (Status status = gpu::pop_error_scopes(gpu); !status) return std::unexpected(status.error());
  return pipeline;
}

}  // namespace

// The kind goes in first, so the same code used as two kinds gets two ids. The closing 0xFF is a
// byte that UTF-8 text cannot contain, which marks where the code ends.
uint64_t shader_id(ShaderKind kind, std::string_view code) {
  SipHasher13 hasher;
  hasher.write_u64_le(static_cast<uint64_t>(kind));
  hasher.write(code);
  hasher.write_u8(0xFF);
  return hasher.finish();
}

std::string custom_shader_text(ShaderKind kind, std::string_view code) {
  std::string text = custom_shader_prefix(kind);
  text += code;
  // Ends the custom code's last line; without it, code that finishes in a line comment would
  // swallow the entry point.
  text += "\n\n";
  text += "@fragment\n";
  text += "fn fs_custom(in: VsOut) -> @location(0) vec4<f32> {\n";
  // The custom code must itself define shade for a generator, or effect for the other kinds, with
  // parameters that fit these arguments.
  text += kind == ShaderKind::Generator
              ? "    return shade(in.uv, layer_coords(in.uv), u.a.x, u.a.y, u.p.x, u.p.y, u.color.rgb);\n"
              : "    return effect(in.uv, centered(in.uv), u.a.x, u.a.y, u.a.z, u.p.x, u.color.rgb);\n";
  text += "}\n";
  return text;
}

uint32_t custom_code_first_line() {
  static const uint32_t line = [] {
    const std::string prefix = custom_shader_prefix(ShaderKind::Generator);
    return uint32_t(std::count(prefix.begin(), prefix.end(), '\n')) + 1;
  }();
  return line;
}

Result<gpu::Ref<WGPURenderPipeline>> build_custom_pipeline(const gpu::GpuContext& gpu, WGPUPipelineLayout layout,
                                                           ShaderKind kind, std::string_view code) {
  const std::string text = custom_shader_text(kind, code);
  gpu::push_error_scopes(gpu.device.get());
  auto module = create_custom_module(gpu, text);
  // The module is not checked first: WebGPU returns an error object for bad WGSL, and the single
  // pop below reports module and pipeline errors together.
  auto pipeline = create_compositor_pipeline(gpu, layout, module.get(), "fs_custom", "fs_custom");
  if (Status status = gpu::pop_error_scopes(gpu); !status) return std::unexpected(status.error());
  return pipeline;
}

void compile_shader(ShaderCompileJob job) {
  // Starts as an error so that a result is sent on every path. When only text is prepared this
  // error stays in place, so prepared has to be looked at before result.
  ShaderResult result{job.id, std::unexpected(std::string("the compile did not run")), std::nullopt};
  try {
    if (job.device.device) {
      result.result = build_custom_pipeline(job.device, job.layout.get(), job.kind, job.code);
    } else {
      result.prepared = PreparedShader{PreparedShader::Source::Custom, custom_shader_text(job.kind, job.code), {}, {}};
    }
  } catch (const std::exception& error) {
    result.result = std::unexpected(std::string(error.what()));
    result.prepared.reset();
  }
  job.results.send(std::move(result));
}

Result<gpu::Ref<WGPUShaderModule>> create_prepared_module(const gpu::GpuContext& gpu, const PreparedShader& shader) {
  if (shader.source == PreparedShader::Source::Isf) return build_isf_module(gpu, shader.name, shader.spirv);
  return build_custom_module(gpu, shader.wgsl);
}

// Expects the module that create_prepared_module made from the same shader. The compositor module
// is used only for ISF.
Result<gpu::Ref<WGPURenderPipeline>> create_prepared_pipeline(const gpu::GpuContext& gpu, WGPUPipelineLayout layout,
                                                              WGPUShaderModule compositor_module,
                                                              const PreparedShader& shader,
                                                              WGPUShaderModule module) {
  if (shader.source == PreparedShader::Source::Isf) {
    return build_isf_pipeline_from_module(gpu, layout, compositor_module, module);
  }
  return build_pipeline_from_module(gpu, layout, module);
}

// ---- The engine's side -----------------------------------------------------------------------

bool Engine::workers_may_use_device() const { return gpu::shared_with_workers(gpu); }

void Engine::submit_compile(uint64_t id, const char* thread_name, const char* failure, std::function<void()> body) {
  Status queued = compile_pool ? compile_pool->submit({thread_name, failure, std::move(body)}) : Status(fail(failure));
  // No worker will answer for this id, so the error is stored here; otherwise the entry would stay
  // pending.
  if (!queued) store_shader_result(id, std::unexpected(queued.error()));
}

uint64_t Engine::compile_custom_shader(ShaderKind kind, std::string_view code) {
  const uint64_t id = shader_id(kind, code);
  // Any existing entry, whatever its state, stops a second compile.
  if (custom_pipelines.contains(id)) return id;
  // Must come before submit_compile, which may store a failure at once that a later write would
  // reset to pending.
  custom_pipelines[id] = ShaderEntry{};  // Pending

  // Copies the code, because the caller's view may be gone when the worker runs.
  ShaderCompileJob job{kind, std::string(code), id, {}, {}, shader_results.sender()};
  if (workers_may_use_device()) {
    job.device = gpu;
    job.layout = pipeline_layout;
  }
  submit_compile(id, kShaderThread, kShaderSpawnFailure,
                 [job = std::move(job)]() mutable { compile_shader(std::move(job)); });
  return id;
}

uint64_t Engine::load_isf(const std::filesystem::path& path) {
  const uint64_t id = isf_shader_id(path);
  if (custom_pipelines.contains(id)) return id;
  custom_pipelines[id] = ShaderEntry{};  // Pending

  // The size is taken at queueing time. Without a pool the stop check is empty, but then
  // submit_compile fails and the body never runs.
  IsfCompileJob job{path, id, {}, {}, {}, shader_results.sender(), width, height,
                    compile_pool ? compile_pool->stop_requested() : std::function<bool()>()};
  if (workers_may_use_device()) {
    job.gpu = gpu;
    job.layout = pipeline_layout;
    job.module = module;
  }
  submit_compile(id, kIsfThread, kIsfSpawnFailure, [job = std::move(job)]() mutable {
    // The id and sender are copied first because job is moved into compile_isf and cannot be read
    // in the handler.
    const uint64_t job_id = job.id;
    auto results = job.results;
    try {
      compile_isf(std::move(job));
    } catch (const std::exception& error) {
      results.send(ShaderResult{job_id, std::unexpected(std::string(error.what())), std::nullopt});
    }
  });
  return id;
}

}  // namespace kv
