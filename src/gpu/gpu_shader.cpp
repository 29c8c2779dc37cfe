// Shader modules from WGSL or SPIR-V, with their compilation messages.

#include "gpu/gpu.h"
#include "gpu/gpu_internal.h"

namespace kv::gpu {

namespace {

// Bounds only the wait for messages; the error scopes in compile are waited for separately.
constexpr auto kCompileInfoTimeout = std::chrono::seconds(5);

std::string_view message_type_name(WGPUCompilationMessageType type) {
  switch (type) {
    case WGPUCompilationMessageType_Warning: return "warning";
    case WGPUCompilationMessageType_Info: return "info";
    default: return "error";
  }
}

struct InfoAnswer {
  bool called = false;
  std::vector<CompilationMessage> messages;
};

// Returns the compiler's messages in their original order. A timeout or refused wait becomes an
// error message itself, so callers that look at first_error treat the shader as failed.
std::vector<CompilationMessage> compilation_messages(const GpuContext& gpu,
                                                     WGPUShaderModule module) {
  auto answer = std::make_shared<InfoAnswer>();
  WGPUCompilationInfoCallbackInfo callback{};
  callback.mode = WGPUCallbackMode_WaitAnyOnly;
  callback.callback = [](WGPUCompilationInfoRequestStatus status, const WGPUCompilationInfo* info,
                         void* userdata1, void*) {
    auto state = take_callback_state<InfoAnswer>(userdata1);
    state->called = true;
    // Leaves the list empty. A failure of the module itself can still reach compile through the
    // error scopes.
    if (status != WGPUCompilationInfoRequestStatus_Success || !info) return;
    for (size_t i = 0; i < info->messageCount; ++i) {
      const WGPUCompilationMessage& message = info->messages[i];
      // The info struct is valid only during the callback, so each text is copied. Positions are
      // narrowed to 32 bits.
      state->messages.push_back({message.type, static_cast<uint32_t>(message.lineNum),
                                 static_cast<uint32_t>(message.linePos),
                                 to_string(message.message)});
    }
  };
  callback.userdata1 = hold_callback_state(answer);
  const WGPUFuture future = wgpuShaderModuleGetCompilationInfo(module, callback);
  if (Status waited = wait_for(gpu.instance.get(), future, kCompileInfoTimeout,
                               "the shader compilation messages");
      !waited)
    return {{WGPUCompilationMessageType_Error, 0, 0, waited.error()}};
  return std::move(answer->messages);
}

CompiledShader compile(const GpuContext& gpu, WGPUChainedStruct* source, std::string_view label) {
  WGPUShaderModuleDescriptor descriptor{};
  descriptor.nextInChain = source;
  descriptor.label = to_string_view(label);
  // Shader creation reports failure through the device, not its return value, so it is bracketed
  // by scopes. Without them a bad shader would surface in the uncaptured-error handler.
  push_error_scopes(gpu.device.get());
  CompiledShader shader;
  shader.module =
      Ref<WGPUShaderModule>::adopt(wgpuDeviceCreateShaderModule(gpu.device.get(), &descriptor));
  const Status scopes = pop_error_scopes(gpu);
  // Asked for even when creation failed: an invalid module still has a handle, and its messages
  // carry line and column, which the scope error may lack.
  shader.messages = compilation_messages(gpu, shader.module.get());
  if (!scopes && !shader.first_error())
    shader.messages.push_back({WGPUCompilationMessageType_Error, 0, 0, scopes.error()});
  return shader;
}

// Warnings and infos do not block the module, but they are dropped here; callers who want them use
// compile_wgsl or compile_spirv directly.
Result<Ref<WGPUShaderModule>> module_or_error(CompiledShader shader) {
  if (const CompilationMessage* error = shader.first_error())
    return fail(format_compilation_message(*error));
  return std::move(shader.module);
}

}  // namespace

std::string format_compilation_message(const CompilationMessage& message) {
  if (message.line == 0)
    return detail::cat(message_type_name(message.type), ": ", message.text);
  return detail::cat("line ", message.line, ", column ", message.column, ": ",
                     message_type_name(message.type), ": ", message.text);
}

// The pointer refers into messages and dies with the CompiledShader or when the vector grows, so
// it must be used before either happens.
const CompilationMessage* CompiledShader::first_error() const {
  for (const CompilationMessage& message : messages)
    if (message.type == WGPUCompilationMessageType_Error) return &message;
  return nullptr;
}

CompiledShader compile_wgsl(const GpuContext& gpu, std::string_view code, std::string_view label) {
  WGPUShaderSourceWGSL source{};
  // Only a view of code is stored, so the text has to outlive the compile call but need not be
  // NUL-terminated.
  source.code = to_string_view(code);
  return compile(gpu, &source.chain, label);
}

CompiledShader compile_spirv(const GpuContext& gpu, std::span<const uint32_t> words,
                             std::string_view label) {
  WGPUShaderSourceSPIRV source{};
  // Counted in 32-bit words, not bytes: a 20-byte module has a codeSize of 5.
  source.codeSize = static_cast<uint32_t>(words.size());
  source.code = words.data();
  return compile(gpu, &source.chain, label);
}

Result<Ref<WGPUShaderModule>> create_wgsl_module(const GpuContext& gpu, std::string_view code,
                                                 std::string_view label) {
  return module_or_error(compile_wgsl(gpu, code, label));
}

Result<Ref<WGPUShaderModule>> create_spirv_module(const GpuContext& gpu,
                                                  std::span<const uint32_t> words,
                                                  std::string_view label) {
  return module_or_error(compile_spirv(gpu, words, label));
}

}  // namespace kv::gpu
