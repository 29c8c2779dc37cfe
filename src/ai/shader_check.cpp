/*
 * Turns the outcome of a test render into a verdict: accepted, or a feedback text for the model.
 * check_shader runs the render, verdict_from_render sorts failures from measurements, and
 * judge_shader_eval holds the measurements against the limits of the shader's kind.
 */
#include "ai/shader_check.h"

#include <cmath>

namespace kv::ai {
namespace {

constexpr std::string_view kRenderProblem = "The shader compiles, but the test render shows a problem: ";

ShaderVerdict problem(std::string_view reason) { return ShaderVerdict::reject(std::string(kRenderProblem) + std::string(reason)); }

}  // namespace

ShaderVerdict judge_shader_eval(const ShaderEval& eval) {
  const bool effect = eval.kind == ShaderKind::Effect;
  // Needed ahead of the limits: a NaN makes every `<` false and would slip through all of them.
  // Only the values used for the kind are looked at.
  const bool finite = std::isfinite(eval.max_luma) &&
                      (effect ? std::isfinite(eval.input_difference)
                              : std::isfinite(eval.luma_spread) && std::isfinite(eval.frame_change));
  if (!finite) {
    return ShaderVerdict::reject(std::string(kTestRenderFailedPrefix) + "its measurements are not finite numbers.");
  }
  if (effect) {
    // Comes before the unchanged check, so a black effect over a black input is told about the
    // blackness.
    if (eval.max_luma < kBlackLevel) {
      return problem("With the input image applied it renders completely black. Start from sample0(uv) and keep the image visible.");
    }
    if (eval.input_difference < kUnchangedLevel) {
      return problem("It leaves the input image unchanged at full amount. The effect must visibly transform the image (distort the coordinates you sample with, change the colours, add something).");
    }
    return ShaderVerdict::accept();
  }
  if (eval.max_luma < kBlackLevel) return problem("It renders completely black. Make sure it outputs visible colours.");
  // Both have to be low: a still pattern or a pulsing single colour passes.
  if (eval.luma_spread < kFlatLevel && eval.frame_change < kFlatLevel) {
    return problem("It renders a flat single colour that never changes. It must draw shapes or patterns that vary across the screen (use p or uv) and move over time (use t and beat).");
  }
  return ShaderVerdict::accept();
}

ShaderVerdict verdict_from_render(const Result<ShaderEval>& render) {
  if (render) return judge_shader_eval(*render);
  const std::string& error = render.error();
  if (error.starts_with("Test render")) return ShaderVerdict::reject(error);
  return ShaderVerdict::reject("Compile failed. Line numbers count the host prelude; your code starts at line " +
                               std::to_string(custom_code_first_line()) + ".\n" + error);
}

ShaderVerdict check_shader(const AgentContext& context, ShaderKind kind, std::string_view code) {
  // The conditional yields a temporary, which this reference keeps alive until the function
  // returns.
  const ShaderTester& tester = context.tester ? context.tester : ShaderTester(child_test_render);
  return verdict_from_render(tester(kind, code, context.cancel));
}

}  // namespace kv::ai
