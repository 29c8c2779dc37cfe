/*
 * Checks the way from ISF shader text to SPIR-V, both end to end and at its single steps. The
 * helpers send a JSON header and a GLSL body through the parser, so a test starts from text laid
 * out like a shader file. Some tests compare the wrapped GLSL literally, some compile it and
 * search the disassembly or the error message, and others call validation and return repair
 * directly. No test leaves state behind for another.
 */
#include <gtest/gtest.h>
#include <spirv-tools/libspirv.hpp>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "isf/isf.h"
#include "isf/isf_internal.h"

using kv::IsfShader;

namespace {

std::shared_ptr<const IsfShader> parse(const std::string& header, const std::string& body) {
  auto result = kv::isf_detail::parse_isf_text("/nonexistent/Wave.fs", "/*" + header + "*/" + body);
  EXPECT_TRUE(result.has_value());
  return *result;
}

// A failed wrap is recorded with its message, and the caller goes on with an empty string instead
// of reading a missing value.
std::string wrap(const std::string& header, const std::string& body) {
  auto text = kv::isf_wrap_glsl(*parse(header, body));
  EXPECT_TRUE(text.has_value()) << (text ? "" : text.error());
  return text.value_or("");
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

std::string disassemble(const std::vector<std::uint32_t>& words) {
  spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_0);
  std::string text;
  // Friendly names replace numeric ids with names such as %kvl_t0, which lets the tests match a
  // decoration by its variable.
  EXPECT_TRUE(tools.Disassemble(words, &text, SPV_BINARY_TO_TEXT_OPTION_FRIENDLY_NAMES));
  return text;
}

constexpr const char* kGenerator = R"(
void main() {
  vec2 uv = isf_FragNormCoord;
  gl_FragColor = vec4(uv * speed, TIME, 1.0) * tint;
}
)";

}  // namespace

TEST(IsfWrapGlsl, InputsBecomeGlobalsSetFromTheUniformBlock) {
  // Inputs are packed into the uniform floats in header order without padding: speed takes float
  // 0, tint 1 to 4, flip 5, mode 6, at 7 and 8, go 9. Float n is kvl.isf[n / 4][n % 4], so at
  // begins in kvl.isf[1][3] and ends in kvl.isf[2][0].
  const std::string text = wrap(
      R"({"INPUTS": [{"NAME": "speed"}, {"NAME": "tint", "TYPE": "color"}, {"NAME": "flip", "TYPE": "bool"},
         {"NAME": "mode", "TYPE": "long"}, {"NAME": "at", "TYPE": "point2D"}, {"NAME": "go", "TYPE": "event"}]})",
      "\nvoid main() {}");
  EXPECT_TRUE(contains(text, "\nfloat speed;\nvec4 tint;\nbool flip;\nint mode;\nvec2 at;\nbool go;\n#define main kvl_isf_main\n#line 1\n"))
      << text;
  // The generated main has to fill the globals before it calls the shader's renamed main, or the
  // shader would read them unset. The slots hold floats, so a bool is a comparison with 0.5.
  EXPECT_TRUE(contains(text,
                       "void main() {\n"
                       "    speed = kvl.isf[0][0];\n"
                       "    tint = vec4(kvl.isf[0][1], kvl.isf[0][2], kvl.isf[0][3], kvl.isf[1][0]);\n"
                       "    flip = (kvl.isf[1][1] > 0.5);\n"
                       "    mode = int(kvl.isf[1][2]);\n"
                       "    at = vec2(kvl.isf[1][3], kvl.isf[2][0]);\n"
                       "    go = (kvl.isf[2][1] > 0.5);\n"
                       "    kvl_isf_main();\n}\n"))
      << text;
  EXPECT_TRUE(text.starts_with("#version 450\nlayout(location = 0) in vec2 kvl_uv;\n"));
}

TEST(IsfWrapGlsl, ImagesMapToTheTwoTextures) {
  // inputImage gets kvl_t0 although it is listed second, while the images before and after it both
  // get kvl_t1 and so share one texture.
  const std::string text = wrap(
      R"({"INPUTS": [{"NAME": "mask", "TYPE": "image"}, {"NAME": "inputImage", "TYPE": "image"},
         {"NAME": "amount"}, {"NAME": "third", "TYPE": "image"}]})",
      "\nvarying vec2 coord;\nvoid main() {}");
  const std::string prelude_end = "#define texture2D(img, c) textureLod(sampler2D(img, kvl_s), c, 0.0)\n";
  EXPECT_TRUE(contains(text, prelude_end +
                                 "#define mask kvl_t1\n#define _mask_imgRect vec4(0.0, 0.0, RENDERSIZE)\n"
                                 "#define inputImage kvl_t0\n#define _inputImage_imgRect vec4(0.0, 0.0, RENDERSIZE)\n"
                                 "#define third kvl_t1\n#define _third_imgRect vec4(0.0, 0.0, RENDERSIZE)\n"
                                 "#define vv_FragNormCoord isf_FragNormCoord\nfloat amount;\n"))
      << text;
  EXPECT_TRUE(contains(text, "#line 1\n\nin vec2 coord;\n"));
  // The prelude is 22 lines; the image and input lines follow it.
  EXPECT_EQ(text.substr(0, text.find(prelude_end) + prelude_end.size()).find("\n#define mask"), std::string::npos);
  std::size_t lines = 0;
  for (char c : text.substr(0, text.find(prelude_end) + prelude_end.size())) lines += c == '\n';
  EXPECT_EQ(lines, 22u);
}

TEST(IsfWrapGlsl, UnsupportedShaderFailsWithItsNameAndError) {
  // Two passes still parse; the refusal comes with wrapping. Translation hands the message on
  // unchanged, so the shader's name appears once.
  auto shader = parse(R"({"PASSES": [{"TARGET": "a"}, {}]})", "void main() {}");
  auto text = kv::isf_wrap_glsl(*shader);
  ASSERT_FALSE(text.has_value());
  EXPECT_EQ(text.error(), "Wave: multi-pass shaders aren't supported yet");
  auto words = kv::isf_to_spirv(*shader);
  ASSERT_FALSE(words.has_value());
  EXPECT_EQ(words.error(), "Wave: multi-pass shaders aren't supported yet");
}

TEST(IsfToSpirv, GeneratorCompilesAgainstTheCompositorBindings) {
  // main never calls both(), but its body still has to compile, which covers the pixel, size and
  // texture calls in one shader.
  auto words = kv::isf_to_spirv(*parse(R"({"INPUTS": [{"NAME": "speed"}, {"NAME": "tint", "TYPE": "color"},
      {"NAME": "inputImage", "TYPE": "image"}, {"NAME": "grain", "TYPE": "image"}]})",
                                       std::string(kGenerator) +
                                           "vec4 both() { return IMG_THIS_PIXEL(inputImage) + IMG_PIXEL(grain, gl_FragCoord.xy)"
                                           " + texture2D(inputImage, vv_FragNormCoord) + vec4(IMG_SIZE(grain), 0.0, 0.0); }\n"));
  ASSERT_TRUE(words.has_value()) << words.error();
  ASSERT_FALSE(words->empty());
  EXPECT_EQ(words->front(), 0x07230203u);
  const std::string spirv = disassemble(*words);
  // These numbers have to agree with the compositor's bindings. Input and output can both use
  // location 0 because GLSL numbers them separately.
  for (const char* decoration : {"OpDecorate %kvl DescriptorSet 0", "OpDecorate %kvl Binding 0",
                                 "OpDecorate %kvl_t0 Binding 1", "OpDecorate %kvl_t1 Binding 2",
                                 "OpDecorate %kvl_s Binding 3", "OpDecorate %kvl_uv Location 0",
                                 "OpDecorate %kvl_frag Location 0", "OpEntryPoint Fragment %main \"main\""}) {
    EXPECT_TRUE(contains(spirv, decoration)) << decoration;
  }
  // The block spans the sixteen vec4s of the compositor's Uniforms: xf3 sits at byte 240.
  EXPECT_TRUE(contains(spirv, "OpMemberDecorate %KvlUniforms 6 Offset 96")) << spirv.substr(0, 3000);
  EXPECT_TRUE(contains(spirv, "OpMemberDecorate %KvlUniforms 8 Offset 240"));
}

TEST(IsfToSpirv, ErrorsNameTheLineOfTheShadersOwnText) {
  auto words = kv::isf_to_spirv(*parse("{}", "\nvoid main() {\n  gl_FragColor = vec4(nothing);\n}\n"));
  ASSERT_FALSE(words.has_value());
  EXPECT_TRUE(words.error().starts_with("Wave: GLSL error: ")) << words.error();
  EXPECT_TRUE(contains(words.error(), ":3: 'nothing' : undeclared identifier")) << words.error();
  EXPECT_FALSE(contains(words.error(), "\n"));
  // Line 1 is the rest of the header's closing line.
  auto first = kv::isf_to_spirv(*parse("{}", " junk\nvoid main() {}\n"));
  ASSERT_FALSE(first.has_value());
  EXPECT_TRUE(contains(first.error(), ":1: ")) << first.error();
}

TEST(IsfToSpirv, ShadersMayReplaceBuiltinFunctions) {
  // distance is defined in a branch that is compiled, length in one that is skipped because GL_ES
  // is undefined, and dot only in a comment. main calls all three, so renaming length or dot as
  // well would leave those calls without a function.
  const std::string body =
      "\n#ifndef GL_ES\nfloat distance (vec2 c, vec2 p)\n{\n  return abs(c.x - p.x);\n}\n#endif\n"
      "#ifdef GL_ES\nfloat length(vec2 v) { return 0.0; }\n#endif\n"
      "// float dot(vec2 a, vec2 b) { return 0.0; }\n"
      "void main() { gl_FragColor = vec4(distance(vec2(0.0), vec2(1.0)), length(vec2(1.0)), dot(vec2(1.0), vec2(1.0)), 1.0); }\n";
  const std::string text = wrap("{}", body);
  EXPECT_TRUE(contains(text, "#define distance kvl_user_distance\n#define main kvl_isf_main\n#line 1\n")) << text;
  EXPECT_FALSE(contains(text, "kvl_user_length"));  // its definition is not compiled
  EXPECT_FALSE(contains(text, "kvl_user_dot"));     // only commented out
  auto words = kv::isf_to_spirv(*parse("{}", body));
  EXPECT_TRUE(words.has_value()) << words.error();
}

TEST(GlslToSpirv, ReportsAreJoinedOnOneLine) {
  auto words = kv::glsl_to_spirv("#version 450\nvoid main() { int x = ; }\n");
  ASSERT_FALSE(words.has_value());
  EXPECT_TRUE(words.error().starts_with("GLSL error: ERROR: 0:2: ")) << words.error();
  EXPECT_FALSE(contains(words.error(), "\n"));
  EXPECT_FALSE(contains(words.error(), "  ERROR"));
  EXPECT_TRUE(kv::glsl_to_spirv("#version 450\nlayout(location = 0) out vec4 o;\nvoid main() { o = vec4(1); }\n"));
}

TEST(GlslToSpirv, ValidationFailuresAreReported) {
  auto words = kv::glsl_to_spirv("#version 450\nlayout(location = 0) out vec4 o;\nvoid main() { o = vec4(1); }\n");
  ASSERT_TRUE(words.has_value());
  EXPECT_TRUE(kv::isf_detail::validate_spirv(*words).has_value());
  // One word changes in a module that has just passed, so nothing else can cause the failure. Word
  // 3 of a SPIR-V header is the bound that each id must stay below.
  std::vector<std::uint32_t> broken = *words;
  broken[3] = 1;  // a bound below the ids in use
  auto invalid = kv::isf_detail::validate_spirv(broken);
  ASSERT_FALSE(invalid.has_value());
  EXPECT_TRUE(invalid.error().starts_with("shader validation: ")) << invalid.error();
  EXPECT_FALSE(contains(invalid.error(), "\n"));
}

TEST(IsfToSpirv, FunctionsWithoutReturnAreRepaired) {
  const std::string body =
      "\nfloat f(float x);\n"
      "ivec2 cell(vec2 p) { p *= 2.0; }\n"
      "float f(float x) {\n  if (x > 0.0) { x = 1.0; }\n}\n"
      "void main() { gl_FragColor = vec4(f(1.0), vec2(cell(vec2(0.0))), 1.0); }\n";
  auto words = kv::isf_to_spirv(*parse("{}", body));
  ASSERT_TRUE(words.has_value()) << words.error();

  // One repair: the fallback goes on the closing line of the definition, not the prototype.
  auto once = kv::isf_detail::repair_missing_return(body, "ERROR: 0:3: '' : function does not return a value: f");
  ASSERT_TRUE(once.has_value());
  EXPECT_TRUE(contains(*once, "\nfloat f(float x);\n"));
  EXPECT_TRUE(contains(*once, "{ x = 1.0; }\n return 0.0; /*kvl*/ }\n"));
  // The fallback value fits the return type, ivec2(0) here and 0.0 for f, and it adds no line that
  // would shift later error positions.
  auto cell = kv::isf_detail::repair_missing_return(body, "function does not return a value: cell");
  ASSERT_TRUE(cell.has_value());
  EXPECT_TRUE(contains(*cell, "p *= 2.0;  return ivec2(0); /*kvl*/ }"));
  // The same function reported again after its repair can't be mended further.
  EXPECT_FALSE(kv::isf_detail::repair_missing_return(*once, "function does not return a value: f").has_value());
  EXPECT_FALSE(kv::isf_detail::repair_missing_return(body, "'f' : no matching overloaded function found").has_value());
  EXPECT_FALSE(kv::isf_detail::repair_missing_return(body, "function does not return a value: missing").has_value());
}

TEST(IsfToSpirv, RepairLoopStopsOnRepeatsAndAfterEightRepairs) {
  std::string body;
  for (int i = 0; i < 9; ++i) body += "float f" + std::to_string(i) + "() { }\n";

  int calls = 0;
  auto always_f0 = [&calls](std::string_view) -> kv::Result<std::vector<std::uint32_t>> {
    ++calls;
    return kv::fail("GLSL error: ERROR: 0:1: '' : function does not return a value: f0");
  };
  // The first call reports f0, which is repaired; the second reports it again, so the loop gives
  // up with that message before reaching its limit.
  auto repeated = kv::isf_detail::translate_with_repairs("Wave", body, always_f0);
  ASSERT_FALSE(repeated.has_value());
  EXPECT_EQ(repeated.error(), "Wave: GLSL error: ERROR: 0:1: '' : function does not return a value: f0");
  EXPECT_EQ(calls, 2);

  calls = 0;
  // Acts as a compiler that reports one broken function at a time. A repaired body is no longer "{
  // }", so the next search moves on to the following function.
  auto next_function = [&calls](std::string_view text) -> kv::Result<std::vector<std::uint32_t>> {
    ++calls;
    for (int i = 0; i < 9; ++i) {
      const std::string name = "f" + std::to_string(i);
      if (text.find(name + "() { }") != std::string_view::npos) {
        return kv::fail("GLSL error: ERROR: 0:1: '' : function does not return a value: " + name);
      }
    }
    return std::vector<std::uint32_t>{1};
  };
  // Calls 1 to 8 report f0 to f7. No ninth call follows, and the error is the loop's own text, not
  // the last report.
  auto exhausted = kv::isf_detail::translate_with_repairs("Wave", body, next_function);
  ASSERT_FALSE(exhausted.has_value());
  EXPECT_EQ(exhausted.error(), "Wave: could not repair the shader's return statements");
  EXPECT_EQ(calls, 8);

  calls = 0;
  body.erase(body.rfind("float f8"));
  auto eight = kv::isf_detail::translate_with_repairs("Wave", body, next_function);
  ASSERT_FALSE(eight.has_value());  // eight broken functions need a ninth translation
  calls = 0;
  // With f0 to f6 left, calls 1 to 7 each lead to a repair and call 8 succeeds, just within the
  // limit.
  body.erase(body.rfind("float f7"));
  EXPECT_TRUE(kv::isf_detail::translate_with_repairs("Wave", body, next_function).has_value());
  EXPECT_EQ(calls, 8);
}

TEST(IsfToSpirv, CompilesOnSeveralThreadsAtOnce) {
  auto shader = parse(R"({"INPUTS": [{"NAME": "speed"}, {"NAME": "tint", "TYPE": "color"}]})", kGenerator);
  // Threads only count successes, 6 x 5 = 30. The joins come before the check because the threads
  // hold references to these locals.
  std::atomic<int> compiled{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int k = 0; k < 5; ++k) compiled += kv::isf_to_spirv(*shader).has_value() ? 1 : 0;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(compiled.load(), 30);
}
