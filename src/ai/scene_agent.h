#pragma once
// The scene agent: a short conversation in which the model describes a scene as one JSON object
// until it parses, compiles to WGSL and passes the test render; at most three attempts. After a
// failed attempt the model sees only its latest reply and the reason it failed.
//
// The loop is the same for every model: the model call sits behind SceneModel, so a model that
// runs on this computer takes the cloud's place with its own label.
#include <string>
#include <string_view>
#include <vector>

#include "ai/agent.h"
#include "ai/messages_api.h"

namespace kv::ai {

inline constexpr std::size_t kMaxSceneAttempts = 3;

// The fixed system prompt: the coordinate frame, an example reply, the shapes, roles,
// backgrounds, motions, copies and colours that the parser and the compiler understand.
extern const std::string_view SCENE_SYSTEM_PROMPT;

// The user message after a failed attempt.
std::string scene_feedback(std::string_view error);

// One reply of a language model to the whole conversation (system turn included). A failure
// ends the job with its text.
class SceneModel {
 public:
  virtual ~SceneModel() = default;
  virtual Result<std::string> reply(const std::vector<Turn>& conversation) = 0;
};

// The loop. `label` names the speaker in the status lines ("Claude", "Local model").
Result<CustomShader> design_scene(std::string_view description, SceneModel& model, std::string_view label,
                                  const AgentContext& context);

// The cloud model: one Messages API client per attempt, the scene body, the scene time limit.
class CloudSceneModel final : public SceneModel {
 public:
  CloudSceneModel(std::string api_key, MessagesEndpoint endpoint);
  Result<std::string> reply(const std::vector<Turn>& conversation) override;

 private:
  std::string api_key_;
  MessagesEndpoint endpoint_;
};

Result<CustomShader> design_scene_cloud(std::string_view description, std::string_view api_key,
                                        const MessagesEndpoint& endpoint, const AgentContext& context,
                                        std::string_view label = "Claude");

}  // namespace kv::ai
