#pragma once
// The shader and scene agents over the language model on this computer.
#include <filesystem>
#include <string_view>

#include "ai/ai_jobs.h"
#include "ai/scene_agent.h"

namespace kv::ai {

// Writes the shader the job asks for with the local model: a new generator starts from the
// library shader that best matches the description, a new effect from a built-in example.
Result<WrittenShader> write_shader_local(const std::filesystem::path& model, const AiShaderJob& job,
                                         const AgentContext& context);

// The local model as the scene agent's model: the whole conversation, at most 900 new tokens,
// stopped within 16 tokens of a cancel.
class LocalSceneModel final : public SceneModel {
 public:
  LocalSceneModel(std::filesystem::path model, CancelFlag cancel);
  Result<std::string> reply(const std::vector<Turn>& conversation) override;

 private:
  std::filesystem::path model_;
  CancelFlag cancel_;
};

Result<CustomShader> design_scene_local(const std::filesystem::path& model, std::string_view description,
                                        const AgentContext& context, std::string_view label = "Local model");

// Both agents and the idle unloader, for AgentServices::local.
LocalAgents local_agents();

}  // namespace kv::ai
