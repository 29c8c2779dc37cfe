// AI-written shaders: ids, pipelines built from the compositor module plus the custom code, and
// their compile on "shader-compile" threads.

#include "engine/engine_internal.h"
#include "platform/siphash.h"

namespace kv {
using namespace engine_detail;

uint64_t shader_id(ShaderKind kind, std::string_view code) {
  SipHasher13 hasher;
  hasher.write_u64_le(static_cast<uint64_t>(kind));
  hasher.write(code);
  hasher.write_u8(0xFF);
  return hasher.finish();
}

Result<gpu::Ref<WGPURenderPipeline>> build_custom_pipeline(const gpu::GpuContext& gpu, WGPUPipelineLayout layout,
                                                           ShaderKind kind, std::string_view code) {
  std::string text(compositor_module_text());
  text += "\n// ---- custom ";
  text += variant_name(kind);
  text += " ----\n";
  text += code;
  text += "\n\n";
  text += "@fragment\n";
  text += "fn fs_custom(in: VsOut) -> @location(0) vec4<f32> {\n";
  text += kind == ShaderKind::Generator
              ? "    return shade(in.uv, layer_coords(in.uv), u.a.x, u.a.y, u.p.x, u.p.y, u.color.rgb);\n"
              : "    return effect(in.uv, centered(in.uv), u.a.x, u.a.y, u.a.z, u.p.x, u.color.rgb);\n";
  text += "}\n";

  gpu::push_error_scopes(gpu.device.get());
  WGPUShaderSourceWGSL source;
  source.code = gpu::to_string_view(text);
  WGPUShaderModuleDescriptor module_desc;
  module_desc.nextInChain = &source.chain;
  module_desc.label = gpu::to_string_view("custom shader");
  auto module = gpu::Ref<WGPUShaderModule>::adopt(wgpuDeviceCreateShaderModule(gpu.device.get(), &module_desc));
  auto pipeline = create_compositor_pipeline(gpu, layout, module.get(), "fs_custom", "fs_custom");
  auto status = gpu::pop_error_scopes(gpu);
  if (!status) return std::unexpected(status.error());
  return pipeline;
}

uint64_t Engine::compile_custom_shader(ShaderKind kind, std::string_view code) {
  uint64_t id = shader_id(kind, code);
  if (custom_pipelines.contains(id)) return id;
  custom_pipelines[id] = ShaderEntry{};  // Pending

  auto build = [context = gpu, layout = pipeline_layout, kind, code = std::string(code)] {
    return build_custom_pipeline(context, layout.get(), kind, code);
  };
  if (!workers_may_use_device()) {
    ui_thread_builds.emplace_back(id, std::move(build));
    return id;
  }
  auto results = shader_results.sender();
  auto body = [build = std::move(build), id, results] { results.send(ShaderResult{id, build(), {}}); };
  auto started = start_named_thread("shader-compile", std::move(body), "failed to spawn shader compile thread");
  if (!started) store_shader_result(id, std::unexpected(started.error()));
  return id;
}

}  // namespace kv
