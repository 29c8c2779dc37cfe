#pragma once
// ISF shaders on the GPU: the shader id of an ISF file, its translation to SPIR-V, the render
// pipeline (the compositor's fullscreen triangle and the ISF fragment stage, on the compositor's
// layout) and the body of an "isf-compile" thread.
//
// Threads: parsing and translating (the slow, device-free part) run on the compile worker. The
// module and pipeline are built there too where workers may use the device; otherwise (GL) the
// worker sends the SPIR-V as a PreparedShader and the engine makes both on its own thread.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/channel.h"
#include "engine/engine.h"
#include "gpu/gpu.h"
#include "platform/result.h"

namespace kv {

// The id of an ISF file's pipeline: SipHash-1-3 (zero keys) of "isf:{path}:{seconds}" and one
// 0xFF byte, with the file's modification time in whole seconds since the Unix epoch (0 when it
// can't be read or lies before the epoch). An edited file gets a new id.
uint64_t isf_shader_id(std::string_view path_text, uint64_t modified_seconds);
uint64_t isf_shader_id(const std::filesystem::path& path);

// A parsed and translated ISF file: the shader's name (for messages), its SPIR-V and its default
// input values (pack_isf_values).
struct IsfTranslation {
  std::string name;
  std::vector<uint32_t> spirv;
  std::vector<float> defaults;
};

// parse_isf and isf_to_spirv of the file: the parse error unchanged, or the translation's error
// (which begins with the shader's name).
Result<IsfTranslation> translate_isf_file(const std::filesystem::path& path);

// The "isf" pipeline: vs_main of the compositor module and "main" of the SPIR-V module ("isf
// shader") on `layout`, with the compositor's fixed state and RGBA8 target, inside error scopes.
// A module the GPU refuses gives "shader validation: {report}" (its lines joined by spaces); a
// pipeline error gives the GPU's text.
Result<gpu::Ref<WGPURenderPipeline>> build_isf_pipeline(const gpu::GpuContext& gpu, WGPUPipelineLayout layout,
                                                        WGPUShaderModule compositor_module,
                                                        std::span<const uint32_t> spirv);
// Its two halves, for the engine's one-call-a-frame builds: the SPIR-V module ("isf shader"),
// whose errors read "{name}: shader validation: {report}", and the pipeline from that module.
Result<gpu::Ref<WGPUShaderModule>> build_isf_module(const gpu::GpuContext& gpu, std::string_view name,
                                                    std::span<const uint32_t> spirv);
Result<gpu::Ref<WGPURenderPipeline>> build_isf_pipeline_from_module(const gpu::GpuContext& gpu,
                                                                    WGPUPipelineLayout layout,
                                                                    WGPUShaderModule compositor_module,
                                                                    WGPUShaderModule module);
// The same for a translation: module errors then read "{name}: shader validation: {report}".
Result<gpu::Ref<WGPURenderPipeline>> build_isf_pipeline(const gpu::GpuContext& gpu, WGPUPipelineLayout layout,
                                                        WGPUShaderModule compositor_module,
                                                        const IsfTranslation& translation);

// Path to pipeline on the calling thread: translate_isf_file, then build_isf_pipeline.
Result<gpu::Ref<WGPURenderPipeline>> compile_isf(const gpu::GpuContext& gpu, WGPUPipelineLayout layout,
                                                 WGPUShaderModule compositor_module, const std::filesystem::path& path);

// What an "isf-compile" job is started with. The GPU handles are set only where workers may use
// the device (Engine::workers_may_use_device).
struct IsfCompileJob {
  std::filesystem::path path;
  uint64_t id = 0;
  gpu::GpuContext gpu;                     // the engine's context (shared handles), or empty
  gpu::Ref<WGPUPipelineLayout> layout;     // "compositor layout"
  gpu::Ref<WGPUShaderModule> module;       // the compositor module, for vs_main
  ResultChannel<ShaderResult>::Sender results;
  // The check before the shader goes live: a frame of this size with the default values in a
  // test render child (test_render_isf).
  uint32_t check_width = 0;
  uint32_t check_height = 0;
  std::function<bool()> cancelled;  // the pool's stop_requested: gives up the check's wait
};

// The body of an "isf-compile" job: translates the file, runs the check, and sends one
// ShaderResult under the job's id: with a device, the pipeline (or the error text); without, the
// prepared SPIR-V. A shader that fails the check (one that does not finish its frame in the
// test render's time, or that the child cannot build) is an error "{file name}: {check's error}"
// and never reaches the engine's device. A send to a closed channel is dropped.
void compile_isf(IsfCompileJob job);

}  // namespace kv
