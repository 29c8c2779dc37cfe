/*
 * Ties a job's cancel flag to its test render and passes status lines to its event channel.
 */
#include "ai/agent.h"

namespace kv::ai {

Result<ShaderEval> child_test_render(ShaderKind kind, std::string_view code, const CancelFlag& cancel) {
  TestRenderOptions options;
  // The copy shares its atomic with the UI's flag, so a later set() shows here.
  options.cancelled = [cancel] { return cancel.is_set(); };
  return test_render_shader(kind, code, options);
}

void AgentContext::status(std::string text) const {
  if (events != nullptr) events->send(AiEvent{AiEvent::Status{std::move(text)}});
}

}  // namespace kv::ai
