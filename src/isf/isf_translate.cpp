// Turning an ISF shader into SPIR-V: the GLSL 450 wrapper that maps the ISF built-ins and inputs
// onto the compositor's bindings, glslang for parsing, SPIRV-Tools for validation, and the repair
// of functions that can end without returning a value.
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>
#include <glslang/SPIRV/GlslangToSpv.h>
#include <spirv-tools/libspirv.hpp>

#include <array>
#include <atomic>
#include <cctype>
#include <mutex>
#include <utility>

#include "isf/isf.h"
#include "isf/isf_internal.h"

namespace kv {

namespace {

// The uniform block mirrors the compositor's sixteen-vec4 Uniforms (std140, 256 bytes); ISF
// shaders read a, b and isf. Textures and the sampler sit at the compositor's bindings 1 to 3.
// Images are read at mip level 0 (render targets have no other): an explicit level needs no
// derivatives, so ISF code may sample inside branches, which WebGPU refuses for implicit levels.
constexpr std::string_view kPrelude =
    "#version 450\n"
    "layout(location = 0) in vec2 kvl_uv;\n"
    "layout(location = 0) out vec4 kvl_frag;\n"
    "layout(std140, set = 0, binding = 0) uniform KvlUniforms { vec4 a; vec4 b; vec4 p; vec4 color; vec4 xf; "
    "vec4 audio; vec4 isf[8]; vec4 xf2; vec4 xf3; } kvl;\n"
    "layout(set = 0, binding = 1) uniform texture2D kvl_t0;\n"
    "layout(set = 0, binding = 2) uniform texture2D kvl_t1;\n"
    "layout(set = 0, binding = 3) uniform sampler kvl_s;\n"
    "#define gl_FragColor kvl_frag\n"
    "#define TIME (kvl.a.x)\n"
    "#define TIMEDELTA (1.0 / 60.0)\n"
    "#define RENDERSIZE (kvl.b.xy)\n"
    "#define FRAMEINDEX (int(kvl.a.x * 60.0))\n"
    "#define PASSINDEX 0\n"
    "#define DATE vec4(2026.0, 1.0, 1.0, kvl.a.x)\n"
    "#define isf_FragNormCoord vec2(kvl_uv.x, 1.0 - kvl_uv.y)\n"
    "#define gl_FragCoord vec4(kvl_uv.x * kvl.b.x, (1.0 - kvl_uv.y) * kvl.b.y, 0.0, 1.0)\n"
    "#define IMG_NORM_PIXEL(img, c) textureLod(sampler2D(img, kvl_s), vec2((c).x, 1.0 - (c).y), 0.0)\n"
    "#define IMG_PIXEL(img, c) IMG_NORM_PIXEL(img, (c) / RENDERSIZE)\n"
    "#define IMG_THIS_PIXEL(img) IMG_NORM_PIXEL(img, isf_FragNormCoord)\n"
    "#define IMG_THIS_NORM_PIXEL(img) IMG_THIS_PIXEL(img)\n"
    "#define IMG_SIZE(img) RENDERSIZE\n"
    "#define texture2D(img, c) textureLod(sampler2D(img, kvl_s), c, 0.0)\n";

constexpr int kMaxRepairs = 8;

std::string value_place(std::size_t k) {
  return "kvl.isf[" + std::to_string(k / 4) + "][" + std::to_string(k % 4) + "]";
}

// GLSL type and value expression of a non-image input; none for images and unsupported kinds.
std::optional<std::pair<std::string, std::string>> input_binding(const IsfInput& input) {
  const std::size_t k = input.offset;
  if (input.kind.is<IsfInputKind::Float>()) return std::pair{std::string("float"), value_place(k)};
  if (input.kind.is<IsfInputKind::Bool>() || input.kind.is<IsfInputKind::Event>()) {
    return std::pair{std::string("bool"), "(" + value_place(k) + " > 0.5)"};
  }
  if (input.kind.is<IsfInputKind::Long>()) return std::pair{std::string("int"), "int(" + value_place(k) + ")"};
  if (input.kind.is<IsfInputKind::Color>()) {
    return std::pair{std::string("vec4"), "vec4(" + value_place(k) + ", " + value_place(k + 1) + ", " +
                                              value_place(k + 2) + ", " + value_place(k + 3) + ")"};
  }
  if (input.kind.is<IsfInputKind::Point2D>()) {
    return std::pair{std::string("vec2"), "vec2(" + value_place(k) + ", " + value_place(k + 1) + ")"};
  }
  return std::nullopt;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A report's lines, trimmed, without empty ones, joined by single spaces.
std::string join_lines(std::string_view report) {
  std::string out;
  std::size_t start = 0;
  while (start <= report.size()) {
    std::size_t end = report.find('\n', start);
    if (end == std::string_view::npos) end = report.size();
    std::string_view line = report.substr(start, end - start);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.front()))) line.remove_prefix(1);
    while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.remove_suffix(1);
    if (!line.empty()) {
      if (!out.empty()) out += ' ';
      out += line;
    }
    start = end + 1;
  }
  return out;
}

void initialise_glslang() {
  static std::once_flag once;
  std::call_once(once, [] { glslang::InitializeProcess(); });
}

bool is_identifier_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::string_view trim_right(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

std::size_t skip_space(std::string_view s, std::size_t at) {
  while (at < s.size() && std::isspace(static_cast<unsigned char>(s[at]))) ++at;
  return at;
}

// Index of the bracket that closes the one at `open`, or npos.
std::size_t matching_bracket(std::string_view s, std::size_t open, char opener, char closer) {
  int depth = 0;
  for (std::size_t i = open; i < s.size(); ++i) {
    if (s[i] == opener) ++depth;
    if (s[i] == closer && --depth == 0) return i;
  }
  return std::string_view::npos;
}

struct ReturnType {
  std::string_view type;
  std::string_view fallback;
};

// Longest names first, so that "ivec2" is not taken for "vec2".
constexpr std::array<ReturnType, 9> kReturnTypes{{
    {"ivec2", "return ivec2(0);"},
    {"ivec3", "return ivec3(0);"},
    {"ivec4", "return ivec4(0);"},
    {"float", "return 0.0;"},
    {"vec2", "return vec2(0);"},
    {"vec3", "return vec3(0);"},
    {"vec4", "return vec4(0);"},
    {"bool", "return false;"},
    {"int", "return 0;"},
}};

const ReturnType* declared_return_type(std::string_view before) {
  before = trim_right(before);
  for (const ReturnType& candidate : kReturnTypes) {
    if (!before.ends_with(candidate.type)) continue;
    const std::size_t start = before.size() - candidate.type.size();
    if (start > 0 && is_identifier_char(before[start - 1])) continue;
    return &candidate;
  }
  return nullptr;
}

// The function glslang names in "function does not return a value: <name>".
std::optional<std::string> function_without_return(std::string_view message) {
  constexpr std::string_view kMarker = "function does not return a value:";
  const std::size_t at = message.find(kMarker);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t start = skip_space(message, at + kMarker.size());
  std::size_t end = start;
  while (end < message.size() && is_identifier_char(message[end])) ++end;
  if (end == start) return std::nullopt;
  return std::string(message.substr(start, end - start));
}

// Built-in functions of GLSL 4.50 that ISF shaders written for older GLSL redefine.
constexpr std::array<std::string_view, 68> kBuiltinFunctions{
    "radians", "degrees", "sin", "cos", "tan", "asin", "acos", "atan", "sinh", "cosh", "tanh", "asinh",
    "acosh", "atanh", "pow", "exp", "log", "exp2", "log2", "sqrt", "inversesqrt", "abs", "sign", "floor",
    "trunc", "round", "roundEven", "ceil", "fract", "mod", "modf", "min", "max", "clamp", "mix", "step",
    "smoothstep", "isnan", "isinf", "fma", "frexp", "ldexp", "length", "distance", "dot", "cross",
    "normalize", "faceforward", "reflect", "refract", "matrixCompMult", "outerProduct", "transpose",
    "determinant", "inverse", "lessThan", "lessThanEqual", "greaterThan", "greaterThanEqual", "equal",
    "notEqual", "any", "all", "not", "dFdx", "dFdy", "fwidth", "noise1"};

// Names of built-in functions that `preprocessed` defines a body for ("float distance(...) {").
std::vector<std::string> redefined_builtins(std::string_view preprocessed) {
  std::vector<std::string> names;
  for (std::string_view builtin : kBuiltinFunctions) {
    for (std::size_t at = preprocessed.find(builtin); at != std::string_view::npos;
         at = preprocessed.find(builtin, at + 1)) {
      const std::size_t after = at + builtin.size();
      if (at > 0 && is_identifier_char(preprocessed[at - 1])) continue;
      if (after < preprocessed.size() && is_identifier_char(preprocessed[after])) continue;
      // The name must follow a type name, not an operator or a keyword such as "return".
      const std::string_view before = trim_right(preprocessed.substr(0, at));
      std::size_t type_start = before.size();
      while (type_start > 0 && is_identifier_char(before[type_start - 1])) --type_start;
      const std::string_view type = before.substr(type_start);
      if (type.empty() || type == "return" || type == "else") continue;
      const std::size_t open_paren = skip_space(preprocessed, after);
      if (open_paren >= preprocessed.size() || preprocessed[open_paren] != '(') continue;
      const std::size_t close_paren = matching_bracket(preprocessed, open_paren, '(', ')');
      if (close_paren == std::string_view::npos) continue;
      const std::size_t body = skip_space(preprocessed, close_paren + 1);
      if (body < preprocessed.size() && preprocessed[body] == '{') {
        names.emplace_back(builtin);
        break;
      }
    }
  }
  return names;
}

constexpr EShMessages kMessages = static_cast<EShMessages>(EShMsgSpvRules | EShMsgVulkanRules);

// glslang's shader object set up for GLSL 450 fragment code with Vulkan semantics. It keeps
// pointers to the source, so `glsl` must outlive it.
struct FragmentShader {
  explicit FragmentShader(std::string_view glsl) : source(glsl.data()), length(static_cast<int>(glsl.size())) {
    initialise_glslang();
    shader.setStringsWithLengths(&source, &length, 1);
    shader.setEnvInput(glslang::EShSourceGlsl, EShLangFragment, glslang::EShClientVulkan, 100);
    shader.setEnvClient(glslang::EShClientVulkan, glslang::EShTargetVulkan_1_0);
    shader.setEnvTarget(glslang::EShTargetSpv, glslang::EShTargetSpv_1_0);
    shader.setEntryPoint("main");
  }
  const char* source;
  int length;
  glslang::TShader shader{EShLangFragment};
};

// The text after the preprocessor: comments gone, inactive #if branches dropped, macros expanded.
std::optional<std::string> preprocess(std::string_view glsl) {
  FragmentShader fragment(glsl);
  std::string output;
  glslang::TShader::ForbidIncluder includer;
  if (!fragment.shader.preprocess(GetDefaultResources(), 450, ECoreProfile, false, false, kMessages, &output,
                                  includer)) {
    return std::nullopt;
  }
  return output;
}

}  // namespace

namespace isf_detail {

std::optional<std::string> repair_missing_return(std::string_view text, std::string_view message) {
  const std::optional<std::string> name = function_without_return(message);
  if (!name) return std::nullopt;
  for (std::size_t at = text.find(*name); at != std::string_view::npos; at = text.find(*name, at + 1)) {
    const std::size_t after = at + name->size();
    if (at > 0 && is_identifier_char(text[at - 1])) continue;
    if (after < text.size() && is_identifier_char(text[after])) continue;
    const ReturnType* type = declared_return_type(text.substr(0, at));
    if (type == nullptr) continue;
    const std::size_t open_paren = skip_space(text, after);
    if (open_paren >= text.size() || text[open_paren] != '(') continue;
    const std::size_t close_paren = matching_bracket(text, open_paren, '(', ')');
    if (close_paren == std::string_view::npos) continue;
    // A prototype ("float f(float x);") is skipped: the body must follow the parameters.
    const std::size_t open_brace = skip_space(text, close_paren + 1);
    if (open_brace >= text.size() || text[open_brace] != '{') continue;
    const std::size_t close_brace = matching_bracket(text, open_brace, '{', '}');
    if (close_brace == std::string_view::npos) return std::nullopt;
    const std::string statement = std::string(type->fallback) + " /*kvl*/";
    if (text.substr(open_brace, close_brace - open_brace).find(statement) != std::string_view::npos) {
      return std::nullopt;
    }
    // Inserted on the closing line, so the line numbers of later reports stay right.
    std::string repaired(text);
    repaired.insert(close_brace, " " + statement + " ");
    return repaired;
  }
  return std::nullopt;
}

Status validate_spirv(const std::vector<std::uint32_t>& words) {
  std::string report;
  spvtools::SpirvTools tools(SPV_ENV_VULKAN_1_0);
  tools.SetMessageConsumer([&report](spv_message_level_t, const char*, const spv_position_t&, const char* text) {
    report += text;
    report += '\n';
  });
  if (!tools.Validate(words)) return fail("shader validation: " + join_lines(report));
  return {};
}

Result<std::vector<std::uint32_t>> translate_with_repairs(const std::string& name, std::string text,
                                                          const SpirvTranslator& translate) {
  for (int attempt = 1;; ++attempt) {
    Result<std::vector<std::uint32_t>> words = translate(text);
    if (words) return words;
    const std::optional<std::string> repaired = repair_missing_return(text, words.error());
    if (!repaired) return fail(name + ": " + words.error());
    if (attempt == kMaxRepairs) return fail(name + ": could not repair the shader's return statements");
    text = *repaired;
  }
}

}  // namespace isf_detail

Result<std::string> isf_wrap_glsl(const IsfShader& shader) {
  if (shader.error) return fail(shader.name + ": " + *shader.error);
  std::string text(kPrelude);
  std::string declarations;
  std::string assignments;
  for (const IsfInput& input : shader.inputs) {
    if (input.kind.is<IsfInputKind::Image>()) {
      const bool first = !shader.image_inputs.empty() && shader.image_inputs.front() == input.name;
      text += "#define " + input.name + (first ? " kvl_t0\n" : " kvl_t1\n");
      text += "#define _" + input.name + "_imgRect vec4(0.0, 0.0, RENDERSIZE)\n";
      continue;
    }
    const auto binding = input_binding(input);
    if (!binding) continue;
    declarations += binding->first + " " + input.name + ";\n";
    assignments += "    " + input.name + " = " + binding->second + ";\n";
  }
  text += "#define vv_FragNormCoord isf_FragNormCoord\n";
  text += declarations;
  const std::size_t before_body = text.size();
  text += "#define main kvl_isf_main\n#line 1\n";
  text += replace_all(shader.glsl, "varying ", "in ");
  text += "\n#undef main\nvoid main() {\n";
  text += assignments;
  text += "    kvl_isf_main();\n}\n";

  // Older GLSL let a shader replace a built-in function with its own; GLSL 450 for Vulkan refuses
  // the redefinition. Renaming the shader's function keeps the old meaning: its calls reach it.
  if (const std::optional<std::string> preprocessed = preprocess(text)) {
    std::string renames;
    for (const std::string& name : redefined_builtins(*preprocessed)) {
      renames += "#define " + name + " kvl_user_" + name + "\n";
    }
    text.insert(before_body, renames);
  }
  return text;
}

Result<std::vector<std::uint32_t>> glsl_to_spirv(std::string_view glsl) {
  FragmentShader fragment(glsl);
  if (!fragment.shader.parse(GetDefaultResources(), 450, ECoreProfile, false, false, kMessages)) {
    return fail("GLSL error: " + join_lines(fragment.shader.getInfoLog()));
  }
  glslang::TProgram program;
  program.addShader(&fragment.shader);
  if (!program.link(kMessages)) return fail("GLSL error: " + join_lines(program.getInfoLog()));

  std::vector<std::uint32_t> words;
  spv::SpvBuildLogger logger;
  glslang::SpvOptions options;
  options.disableOptimizer = true;
  options.validate = false;  // validated below, with the report kept
  glslang::GlslangToSpv(*program.getIntermediate(EShLangFragment), words, &logger, &options);
  if (words.empty()) return fail("GLSL error: " + join_lines(logger.getAllMessages()));

  if (Status valid = isf_detail::validate_spirv(words); !valid) return fail(valid.error());
  return words;
}

namespace {

// A fragment shader with the bindings and built-ins the wrapped ISF shaders use.
constexpr std::string_view kWarmUpShader = R"(#version 450
layout(set = 0, binding = 0) uniform Uniforms { vec4 a; vec4 b; } u;
layout(set = 0, binding = 1) uniform texture2D t0;
layout(set = 0, binding = 3) uniform sampler samp;
layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 colour;
void main() {
  vec4 picture = texture(sampler2D(t0, samp), uv);
  colour = vec4(sin(u.a.x) * picture.rgb, clamp(u.b.x, 0.0, 1.0));
}
)";

struct TranslatorWarmth {
  std::once_flag once;
  std::atomic<bool> warmed{false};
};
TranslatorWarmth& translator_warmth() {
  static TranslatorWarmth warmth;
  return warmth;
}

}  // namespace

void warm_up_glsl_translator() {
  TranslatorWarmth& warmth = translator_warmth();
  std::call_once(warmth.once, [&] {
    (void)glsl_to_spirv(kWarmUpShader);
    warmth.warmed = true;
  });
}

bool glsl_translator_warmed() { return translator_warmth().warmed; }

Result<std::vector<std::uint32_t>> isf_to_spirv(const IsfShader& shader) {
  Result<std::string> text = isf_wrap_glsl(shader);
  if (!text) return fail(text.error());
  return isf_detail::translate_with_repairs(shader.name, std::move(*text), glsl_to_spirv);
}

}  // namespace kv
