#pragma once
// The shader agent over the cloud model: a conversation in which the model is offered one tool,
// "submit_shader", and every submitted shader is compiled and test-rendered; a rejection goes
// back as the call's result so the model can fix its code. At most six requests per job.
#include <string>
#include <string_view>

#include "ai/agent.h"
#include "ai/messages_api.h"

namespace kv::ai {

inline constexpr std::size_t kMaxShaderRequests = 6;
// Code longer than this is refused without a test render.
inline constexpr std::size_t kMaxShaderCodeBytes = 64 * 1024;

// "generator" / "effect"; "shade" / "effect".
std::string_view kind_word(ShaderKind kind);
std::string_view entry_function(ShaderKind kind);

// The first sentence of every shader prompt, and the kind's introduction (no final stop).
std::string_view shader_prompt_head();
std::string_view shader_prompt_intro(ShaderKind kind);

// The system prompt, the tool list and the first user message of a job.
std::string shader_system_prompt(ShaderKind kind);
Json shader_tools(ShaderKind kind);
std::string first_shader_message(const AiShaderJob& job);

// The song tempo of a tool call's input: a JSON number from 20 to 300, else none.
std::optional<float> submitted_bpm(const Json& input);

// Writes the shader the job asks for with the cloud model; the error text otherwise.
Result<WrittenShader> write_shader_cloud(std::string_view api_key, const AiShaderJob& job,
                                         const MessagesEndpoint& endpoint, const AgentContext& context);

}  // namespace kv::ai
