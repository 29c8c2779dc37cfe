// ISF pipelines: shader ids, translation of the file, the render pipeline and the compile thread.
#include "engine/isf_pipeline.h"

#include <chrono>
#include <string>
#include <utility>

#include "engine/engine_internal.h"
#include "engine/test_render.h"
#include "isf/isf.h"
#include "platform/siphash.h"

namespace kv {
namespace {

constexpr std::string_view kValidationPrefix = "shader validation: ";

// Every line of the module's error messages, joined by single spaces.
std::string joined_errors(const gpu::CompiledShader& compiled) {
  // Only entries of type Error go into the report, so warnings and infos never reach the message
  // text.
  std::string report;
  for (const gpu::CompilationMessage& message : compiled.messages) {
    if (message.type != WGPUCompilationMessageType_Error) continue;
    if (!report.empty()) report += ' ';
    report += gpu::format_compilation_message(message);
  }
  std::string joined;
  // A line break only marks a space as owed, and the space is written when the next ordinary
  // character arrives. So "a\r\n\nb" becomes "a b", breaks at the start are dropped because joined
  // is still empty, and breaks at the end leave no trailing space.
  bool space = false;
  for (char c : report) {
    if (c == '\n' || c == '\r') {
      space = !joined.empty();
      continue;
    }
    if (space) joined += ' ';
    space = false;
    joined += c;
  }
  return joined;
}

}  // namespace

uint64_t isf_shader_id(std::string_view path_text, uint64_t modified_seconds) {
  SipHasher13 hasher;
  hasher.write("isf:");
  hasher.write(path_text);
  hasher.write(":");
  // The seconds are hashed as decimal text, so path "a.fs" at 12 feeds "isf:a.fs:12" before the
  // closing byte.
  hasher.write(std::to_string(modified_seconds));
  hasher.write_u8(0xFF);
  return hasher.finish();
}

uint64_t isf_shader_id(const std::filesystem::path& path) {
  std::error_code ec;
  // The error_code overload reports a missing or unreadable file through ec instead of throwing,
  // and seconds then stays 0.
  auto modified = std::filesystem::last_write_time(path, ec);
  uint64_t seconds = 0;
  if (!ec) {
    // The epoch of file_clock is left to the implementation, so the time is converted to system
    // time before it is counted.
    auto since_epoch = std::chrono::file_clock::to_sys(modified).time_since_epoch();
    auto whole = std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count();
    // A negative count cast to uint64_t would wrap to a huge number, so times before the epoch
    // keep the 0.
    if (since_epoch.count() >= 0) seconds = uint64_t(whole);
  }
  return isf_shader_id(path.string(), seconds);
}

Result<IsfTranslation> translate_isf_file(const std::filesystem::path& path) {
  IsfParseResult parsed = parse_isf(path);
  if (!parsed) return std::unexpected(parsed.error());
  // This reference points into what parsed holds, so parsed has to stay alive until the return
  // below has copied the name and packed the values.
  const IsfShader& shader = **parsed;
  auto spirv = isf_to_spirv(shader);
  if (!spirv) return std::unexpected(spirv.error());
  return IsfTranslation{shader.name, std::move(*spirv), pack_isf_values(shader)};
}

namespace {

Result<gpu::Ref<WGPUShaderModule>> spirv_module(const gpu::GpuContext& gpu, std::span<const uint32_t> spirv) {
  gpu::CompiledShader compiled = gpu::compile_spirv(gpu, spirv, "isf shader");
  if (compiled.first_error()) return fail(std::string(kValidationPrefix) + joined_errors(compiled));
  // A member of a local is not moved implicitly on return, hence the explicit move.
  return std::move(compiled.module);
}

}  // namespace

Result<gpu::Ref<WGPUShaderModule>> build_isf_module(const gpu::GpuContext& gpu, std::string_view name,
                                                    std::span<const uint32_t> spirv) {
  auto module = spirv_module(gpu, spirv);
  // The name is added here and not in spirv_module, because the overload that takes bare SPIR-V
  // has no name to give.
  if (!module) return fail(std::string(name) + ": " + module.error());
  return module;
}

Result<gpu::Ref<WGPURenderPipeline>> build_isf_pipeline_from_module(const gpu::GpuContext& gpu,
                                                                    WGPUPipelineLayout layout,
                                                                    WGPUShaderModule compositor_module,
                                                                    WGPUShaderModule module) {
  gpu::push_error_scopes(gpu.device.get());
  auto pipeline = create_compositor_pipeline(gpu, layout, compositor_module, module, "main", "isf");
  // The scopes are popped before either return, which keeps the push and pop paired. An error
  // caught there takes precedence over whatever pipeline creation returned.
  if (Status status = gpu::pop_error_scopes(gpu); !status) return std::unexpected(status.error());
  return pipeline;
}

Result<gpu::Ref<WGPURenderPipeline>> build_isf_pipeline(const gpu::GpuContext& gpu, WGPUPipelineLayout layout,
                                                        WGPUShaderModule compositor_module,
                                                        std::span<const uint32_t> spirv) {
  auto module = spirv_module(gpu, spirv);
  if (!module) return std::unexpected(module.error());
  // The local Ref keeps the module alive for the whole call; the finished pipeline no longer needs
  // it.
  return build_isf_pipeline_from_module(gpu, layout, compositor_module, module->get());
}

Result<gpu::Ref<WGPURenderPipeline>> build_isf_pipeline(const gpu::GpuContext& gpu, WGPUPipelineLayout layout,
                                                        WGPUShaderModule compositor_module,
                                                        const IsfTranslation& translation) {
  auto module = build_isf_module(gpu, translation.name, translation.spirv);
  if (!module) return std::unexpected(module.error());
  return build_isf_pipeline_from_module(gpu, layout, compositor_module, module->get());
}

// Goes from translation straight to the device, without the test render that the job overload runs
// first.
Result<gpu::Ref<WGPURenderPipeline>> compile_isf(const gpu::GpuContext& gpu, WGPUPipelineLayout layout,
                                                 WGPUShaderModule compositor_module,
                                                 const std::filesystem::path& path) {
  auto translation = translate_isf_file(path);
  if (!translation) return std::unexpected(translation.error());
  return build_isf_pipeline(gpu, layout, compositor_module, *translation);
}

// Each path through the body sends one result and ends. The job is taken by value, so its GPU
// references and sender live until then.
void compile_isf(IsfCompileJob job) {
  auto translation = translate_isf_file(job.path);
  if (!translation) {
    job.results.send(ShaderResult{job.id, std::unexpected(translation.error()), std::nullopt});
    return;
  }
  TestRenderOptions check;
  check.cancelled = job.cancelled;
  // This runs before the device branch, so both a built pipeline and prepared SPIR-V have passed
  // it.
  if (Status checked = test_render_isf(translation->spirv, translation->defaults, job.check_width, job.check_height, check);
      !checked) {
    // Only the last path component is shown: "shows/glow.fs" gives "glow.fs: " and then the
    // check's error.
    job.results.send(
        ShaderResult{job.id, fail(job.path.filename().string() + ": " + checked.error()), std::nullopt});
    return;
  }
  if (job.gpu.device) {
    // A failed build travels in the same field as the pipeline, so it needs no branch of its own.
    job.results.send(
        ShaderResult{job.id, build_isf_pipeline(job.gpu, job.layout.get(), job.module.get(), *translation), std::nullopt});
    return;
  }
  // The translation is moved from here, which is fine only because nothing reads it afterwards.
  PreparedShader prepared{PreparedShader::Source::Isf, {}, std::move(translation->spirv), std::move(translation->name)};
  // The empty Ref counts as success, not as an error; the filled third field is what tells this
  // result from a finished pipeline.
  job.results.send(ShaderResult{job.id, gpu::Ref<WGPURenderPipeline>(), std::move(prepared)});
}

}  // namespace kv
