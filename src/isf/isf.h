#pragma once
// ISF shader files: GLSL fragment shaders with a JSON header in their first block comment.
// parse_isf reads one into an IsfShader (cached per path and modification time);
// pack_isf_values lays out its default input values; isf_to_spirv wraps the GLSL body for the
// compositor's bindings and compiles it to SPIR-V for the GPU.
#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/result.h"

namespace kv {

// The largest ISF file read: real ones are a few KiB (the largest of a public collection of 321
// is 24 KB), and the whole file is read and translated.
inline constexpr std::uintmax_t kMaxIsfFileBytes = 1 << 20;

// At most this many input values fit the uniform block's eight ISF vectors.
inline constexpr std::size_t kIsfMaxValues = 32;

// What an input is, with its range data. Chosen by the header's "TYPE" text.
struct IsfInputKind {
  struct Float {
    float min = 0.0f;
    float max = 1.0f;
  };
  struct Bool {};
  struct Event {};
  struct Long {
    std::vector<std::int64_t> values;
    std::vector<std::string> labels;
  };
  struct Color {};
  struct Point2D {
    std::array<float, 2> min{0.0f, 0.0f};
    std::array<float, 2> max{1.0f, 1.0f};
  };
  struct Image {};
  struct Unsupported {
    std::string type;  // the TYPE text as written
  };
  using Data = std::variant<Float, Bool, Event, Long, Color, Point2D, Image, Unsupported>;

  Data data = Float{};

  template <class T>
  bool is() const {
    return std::holds_alternative<T>(data);
  }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&data);
  }
  // Places the input takes in the packed value block: 1, 4 for Color, 2 for Point2D, 0 for
  // Image and Unsupported.
  std::size_t value_count() const;
};

struct IsfInput {
  std::string name;
  std::string label;
  IsfInputKind kind;
  std::vector<float> default_values;  // as many as kind.value_count()
  std::size_t offset = 0;             // index of the first value in the packed block
};

struct IsfShader {
  std::filesystem::path path;
  std::string name;  // the file's stem; "ISF" when there is none
  std::string description;
  std::string credit;
  std::vector<std::string> categories;
  std::vector<IsfInput> inputs;
  std::vector<std::string> image_inputs;  // image input names, "inputImage" first
  std::string glsl;                       // the file text after the header comment
  std::optional<std::string> error;  // first unsupported feature, when there is one
};

// A parse result is shared read-only by the cache and every caller.
using IsfParseResult = Result<std::shared_ptr<const IsfShader>>;

// Reads an ISF file, answering from a process-wide cache while the file's modification time is
// unchanged. Fails only when the file can't be read or has no usable JSON header; unsupported
// features are recorded in IsfShader::error instead. Safe to call from any thread.
IsfParseResult parse_isf(const std::filesystem::path& path);

// Numbers and booleans of a JSON value, arrays flattened in order; anything else gives none.
std::vector<float> json_to_floats(const nlohmann::json& value);

// The default input values in the packed layout: each input's defaults at its offset, zeros
// elsewhere, at most 32 values.
std::vector<float> pack_isf_values(const IsfShader& shader);

// The shader's GLSL body wrapped into a GLSL 450 fragment shader for the compositor's bindings:
// uniform block at set 0 binding 0, textures at bindings 1 and 2, the sampler at binding 3, the
// ISF built-ins and inputs as macros and globals. Fails with "{name}: {error}" when the shader
// records an unsupported feature.
Result<std::string> isf_wrap_glsl(const IsfShader& shader);

// Compiles GLSL 450 fragment text (Vulkan semantics) to validated SPIR-V words. Errors are
// "GLSL error: ..." or "shader validation: ..." with the reports' lines joined by spaces.
Result<std::vector<std::uint32_t>> glsl_to_spirv(std::string_view glsl);

// Runs the translator once over a small fragment shader of the wrapped form, so that the first
// real translation does not pay for setting the translator up (a seventh of a second here). Does
// the work once per process; any thread, usually a compile worker at start.
void warm_up_glsl_translator();
// True once warm_up_glsl_translator has finished in this process.
bool glsl_translator_warmed();

// Wraps and compiles an ISF shader, adding a fallback return statement to functions that can end
// without returning a value (at most 8 repairs). Errors begin with the shader's name.
Result<std::vector<std::uint32_t>> isf_to_spirv(const IsfShader& shader);

}  // namespace kv
