#pragma once
// The one gate every candidate shader passes: it must compile with the compositor module and its
// test render must show something usable. The outcome is accepted, or one English feedback text
// for the model (the texts are part of the conversation and fixed).
#include <optional>
#include <string>
#include <string_view>

#include "ai/agent.h"

namespace kv::ai {

inline constexpr float kBlackLevel = 0.03f;
inline constexpr float kFlatLevel = 0.02f;
inline constexpr float kUnchangedLevel = 0.01f;

struct ShaderVerdict {
  std::optional<std::string> rejection;  // none: accepted

  bool accepted() const { return !rejection.has_value(); }
  static ShaderVerdict accept() { return {}; }
  static ShaderVerdict reject(std::string text) { return {std::move(text)}; }
};

// The verdict on the measurements of a render that succeeded. Measurements that are not finite
// numbers never pass.
ShaderVerdict judge_shader_eval(const ShaderEval& eval);

// The verdict on a test render's outcome: a failure beginning "Test render" is passed on as it
// is, any other failure is a compile error with the line the candidate's code starts on.
ShaderVerdict verdict_from_render(const Result<ShaderEval>& render);

// Runs the context's test render on `code` and judges it. Blocks for the render.
ShaderVerdict check_shader(const AgentContext& context, ShaderKind kind, std::string_view code);

}  // namespace kv::ai
