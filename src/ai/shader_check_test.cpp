/*
 * Checks the verdicts on candidate shaders at three levels: made-up measurements against the
 * limits, made-up render failures against the feedback wording, and small real shaders through the
 * actual compiler and test render. The expected texts are written out here rather than taken from
 * the code under test, so a changed word fails a test.
 */
#include "ai/shader_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kv::ai {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

const std::string kBlackGenerator =
    "It renders completely black. Make sure it outputs visible colours.";
const std::string kFlatGenerator =
    "It renders a flat single colour that never changes. It must draw shapes or patterns that vary across the screen "
    "(use p or uv) and move over time (use t and beat).";
const std::string kBlackEffect =
    "With the input image applied it renders completely black. Start from sample0(uv) and keep the image visible.";
const std::string kUnchangedEffect =
    "It leaves the input image unchanged at full amount. The effect must visibly transform the image (distort the "
    "coordinates you sample with, change the colours, add something).";
// Precedes the four reasons above only when the shader compiled and its measurements were judged.
const std::string kProblem = "The shader compiles, but the test render shows a problem: ";

TEST(ShaderCheck, ThresholdsInTheirOrder) {
  struct Case {
    const char* what;
    ShaderEval eval;
    std::string rejection;  // empty: accepted
  };
  // Leaves the difference from the input at 0, which would fail an effect, so accepted generators
  // also show that this value is ignored for them.
  const auto gen = [](float max, float spread, float change) {
    return ShaderEval{max, spread, change, 0.0f, ShaderKind::Generator};
  };
  // Spread and change stay at 0, which would be flat for a generator but must not matter for an
  // effect.
  const auto fx = [](float max, float diff) { return ShaderEval{max, 0.0f, 0.0f, diff, ShaderKind::Effect}; };
  // The limits are strict lower bounds, so a value exactly on one passes: 0.03 is not black, and a
  // spread of 0.02 is not flat even with no change. 0.0199 on both counts is flat.
  const Case cases[] = {
      {"pure black is black, not flat", gen(0.0f, 0.0f, 0.0f), kProblem + kBlackGenerator},
      {"constant mid-grey", gen(0.5f, 0.0f, 0.0f), kProblem + kFlatGenerator},
      {"a static varied pattern", gen(0.5f, 0.02f, 0.0f), ""},
      {"a uniform colour that pulses", gen(0.5f, 0.0f, 0.02f), ""},
      {"exactly the black level", gen(0.03f, 0.5f, 0.5f), ""},
      {"just under the flat level on both", gen(0.5f, 0.0199f, 0.0199f), kProblem + kFlatGenerator},
      {"black effect", fx(0.01f, 0.5f), kProblem + kBlackEffect},
      {"black and unchanged effect gets the black text", fx(0.0f, 0.0f), kProblem + kBlackEffect},
      {"unchanged effect", fx(0.8f, 0.0f), kProblem + kUnchangedEffect},
      {"exactly the unchanged level", fx(0.8f, 0.01f), ""},
      {"a visible effect", fx(0.8f, 0.3f), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ShaderVerdict verdict = judge_shader_eval(c.eval);
    if (c.rejection.empty()) {
      // The message is only evaluated when the check fails, that is when there is a rejection to
      // dereference.
      EXPECT_TRUE(verdict.accepted()) << *verdict.rejection;
    } else {
      ASSERT_FALSE(verdict.accepted());
      EXPECT_EQ(*verdict.rejection, c.rejection);
    }
  }
}

TEST(ShaderCheck, MeasurementsThatAreNotNumbersNeverPass) {
  // Several rows would pass on the limits alone. An infinite brightness is not below the black
  // level, and a change of minus infinity is excused by a spread of 0.5, so only the check for
  // finite numbers stops them.
  const ShaderEval evals[] = {
      {kNaN, 0.5f, 0.5f, 0.0f, ShaderKind::Generator}, {0.5f, kNaN, kNaN, 0.0f, ShaderKind::Generator},
      {0.5f, kNaN, 0.5f, 0.0f, ShaderKind::Generator}, {kInf, 0.5f, 0.5f, 0.0f, ShaderKind::Generator},
      {0.5f, 0.5f, -kInf, 0.0f, ShaderKind::Generator}, {kNaN, 0.0f, 0.0f, 0.5f, ShaderKind::Effect},
      {0.5f, 0.0f, 0.0f, kNaN, ShaderKind::Effect},     {0.5f, 0.0f, 0.0f, kInf, ShaderKind::Effect},
  };
  for (const ShaderEval& eval : evals) {
    const ShaderVerdict verdict = judge_shader_eval(eval);
    ASSERT_FALSE(verdict.accepted());
    EXPECT_TRUE(verdict.rejection->starts_with("Test render failed: ")) << *verdict.rejection;
  }
}

TEST(ShaderCheck, RenderFailuresAndCompileErrors) {
  const std::string timed_out(kTestRenderTimedOut);
  // Failures that begin with "Test render" have to come through word for word, without the compile
  // heading.
  EXPECT_EQ(*verdict_from_render(fail(timed_out)).rejection, timed_out);
  EXPECT_EQ(*verdict_from_render(fail("Test render failed: lost device")).rejection, "Test render failed: lost device");
  const std::string first_line = std::to_string(custom_code_first_line());
  // The words count only at the start of the error; further in, the failure is still a compile
  // error.
  EXPECT_EQ(*verdict_from_render(fail("error: the Test render words later")).rejection,
            "Compile failed. Line numbers count the host prelude; your code starts at line " + first_line +
                ".\nerror: the Test render words later");
}

// A syntax error on the candidate's first line is reported by the real compiler on the line
// the verdict names.
TEST(ShaderCheck, ACompileErrorOnTheFirstLineIsReportedWhereTheCodeStarts) {
  // Left without a tester, so the checks below use the real render.
  AgentContext context;
  const ShaderVerdict verdict = check_shader(context, ShaderKind::Generator, "fn shade( {\n");
  ASSERT_FALSE(verdict.accepted());
  const std::string line = std::to_string(custom_code_first_line());
  const std::string head = "Compile failed. Line numbers count the host prelude; your code starts at line " + line + ".\n";
  ASSERT_TRUE(verdict.rejection->starts_with(head)) << *verdict.rejection;
  // The candidate has a single line of code, so the position in the compiler's message has to be
  // the very line the heading names.
  EXPECT_NE(verdict.rejection->find(":" + line + ":"), std::string::npos) << *verdict.rejection;

  // Inverts the colours, so it differs clearly from its input while the image stays visible.
  const ShaderVerdict good = check_shader(
      context, ShaderKind::Effect,
      "fn effect(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {\n"
      "    let c = sample0(uv);\n    return vec4<f32>(vec3<f32>(1.0) - c.rgb, c.a);\n}\n");
  EXPECT_TRUE(good.accepted()) << *good.rejection;
  // Hands the input back as it is: it compiles and is not black, but the difference from the input
  // is too small.
  const ShaderVerdict same = check_shader(
      context, ShaderKind::Effect,
      "fn effect(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {\n"
      "    return sample0(uv);\n}\n");
  ASSERT_FALSE(same.accepted());
  EXPECT_EQ(*same.rejection, kProblem + kUnchangedEffect);
}

}  // namespace
}  // namespace kv::ai
