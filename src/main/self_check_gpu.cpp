// The self-check's GPU probe: does this machine compile the compositor's shaders?
#include "engine/engine.h"
#include "main/self_check.h"

namespace kv {
namespace {

// Calls hsv2rgb without defining it, so it compiles only when the custom pipeline's own text
// supplies that function.
constexpr std::string_view kProbeShader =
    "fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> "
    "{ return vec4<f32>(hsv2rgb(vec3<f32>(t, 1.0, 1.0)) * color, 1.0); }";

}  // namespace

std::pair<std::string, bool> gpu_probe() {
  auto gpu = gpu::create_device();
  if (!gpu) {
    // A machine without an adapter is skipped, not failed, so this probe alone leaves the exit
    // code at 0.
    if (gpu.error().starts_with(gpu::kNoAdapterError)) return {"no adapter on this machine (skipped)", false};
    return {"FAILED: request_device failed: " + gpu.error(), true};
  }
  CompositorLayouts layouts = create_compositor_layouts(*gpu);
  WGPUPipelineLayout layout = layouts.pipeline_layout.get();

  // The scopes have to be open before the module and the pipelines are made: WebGPU reports their
  // validation errors through scopes, not through the returned objects.
  gpu::push_error_scopes(gpu->device.get());
  gpu::CompiledShader compiled = gpu::compile_wgsl(*gpu, compositor_module_text(), "self-check");
  for (const char* entry : {"fs_generator", "fs_source", "fs_effect", "fs_composite", "fs_master"}) {
    create_compositor_pipeline(*gpu, layout, compiled.module.get(), entry, entry);  // dropped at once
  }
  auto scopes = gpu::pop_error_scopes(*gpu, std::chrono::seconds(10));
  std::string scope_error = scopes ? std::string() : scopes.error();
  // A scope error takes precedence; the compiler's first message is used only when the scopes,
  // popped above, brought none.
  if (const gpu::CompilationMessage* error = compiled.first_error()) {
    if (scope_error.empty()) scope_error = gpu::format_compilation_message(*error);
  }
  if (!scope_error.empty()) return {"FAILED: built-in shaders failed: " + scope_error, true};

  // Runs after the built-in shaders have passed, so a failure here points at the custom shader
  // path.
  auto custom = build_custom_pipeline(*gpu, layout, ShaderKind::Generator, kProbeShader);
  if (!custom) return {"FAILED: custom shader failed: " + custom.error(), true};
  return {"OK, shaders compile on " + gpu->adapter_name + " (" + std::string(gpu::backend_name(gpu->backend)) + ")", false};
}

}  // namespace kv
