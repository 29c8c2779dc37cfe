#pragma once
// AI jobs: each shader or scene request runs on a detached worker thread of its own ("ai-shader",
// "ai-scene"), which runs the agent for the chosen provider and sends any number of Status lines
// and then exactly one final event over the job's channel.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ai/agent.h"
#include "ai/messages_endpoint.h"

namespace kv::ai {

// Who writes shaders and scenes: the cloud model with the user's key, or a model file on this
// computer.
struct AiProvider {
  enum class Kind : std::uint8_t { Claude, Local };
  Kind kind = Kind::Claude;
  std::string key;                     // Claude: trimmed, never empty
  std::filesystem::path model_path;    // Local

  static AiProvider claude(std::string key) { return {Kind::Claude, std::move(key), {}}; }
  static AiProvider local(std::filesystem::path path) { return {Kind::Local, {}, std::move(path)}; }
};

// The agents that run a model on this computer; empty until the local runtime provides them.
struct LocalAgents {
  // The installed file of a local model id; none when it is not installed or not a local model.
  std::function<std::optional<std::filesystem::path>(std::string_view id)> installed_model;
  std::function<Result<WrittenShader>(const std::filesystem::path& model, const AiShaderJob& job,
                                      const AgentContext& context)>
      write_shader;
  std::function<Result<CustomShader>(const std::filesystem::path& model, std::string_view description,
                                     const AgentContext& context)>
      design_scene;
  // After every local job, whatever its outcome: lets an idle model be unloaded later.
  std::function<void()> after_job;
};

inline constexpr std::string_view kNoLocalModels = "Local models are not available in this build.";
inline constexpr std::string_view kSpawnFailure = "failed to spawn AI thread";

// What a job needs besides its request: where the cloud is, the shader test and the local agents.
struct AgentServices {
  MessagesEndpoint messages;
  ShaderTester tester;  // none: the child test render
  LocalAgents local;
};

// The clip an AI shader becomes: named after it, speed 1, both knobs at 0.5, white, no effects,
// looping over the whole source.
Clip shader_clip(CustomShader shader);

// The thread bodies: the agent for the provider, then exactly one final event. A send to a
// dropped handle is ignored.
void run_shader_job(AiEventChannel::Sender events, CancelFlag cancel, AiProvider provider, AiShaderJob job,
                    AgentServices services);
void run_scene_job(AiEventChannel::Sender events, CancelFlag cancel, AiProvider provider, std::string description,
                   AgentServices services);

// Start the job on its named, detached thread; kSpawnFailure when the system refuses it.
Result<AiJobHandle> spawn_shader_job(AiProvider provider, AiShaderJob job, AgentServices services);
Result<AiJobHandle> spawn_scene_job(AiProvider provider, std::string description, AgentServices services);

// Starts `body` on a detached thread named `thread_name` with the sending end of a new channel.
using JobBody = std::function<void(AiEventChannel::Sender events, CancelFlag cancel)>;
Result<AiJobHandle> spawn_job_thread(std::string_view thread_name, JobBody body);

// The local runtime's progress callbacks: go on while the job is not cancelled. local_progress
// also sends "{label}... {tokens} tokens".
bool local_keep_going(const CancelFlag& cancel);
bool local_progress(const AgentContext& context, std::string_view label, std::size_t tokens);

}  // namespace kv::ai
