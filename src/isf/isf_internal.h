#pragma once
// Shared inside src/isf only.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "isf/isf.h"

namespace kv::isf_detail {

// Parses ISF text as if read from `path`, which names the shader and is checked for a ".vs" file
// beside it. No cache.
IsfParseResult parse_isf_text(const std::filesystem::path& path, std::string_view text);

// Checks SPIR-V words for Vulkan 1.0 with every validation rule; the error is
// "shader validation: ..." with the validator's report on one line.
Status validate_spirv(const std::vector<std::uint32_t>& words);

using SpirvTranslator = std::function<Result<std::vector<std::uint32_t>>(std::string_view glsl)>;

// The translate-and-repair loop of isf_to_spirv, with the translator passed in.
Result<std::vector<std::uint32_t>> translate_with_repairs(const std::string& name, std::string text,
                                                          const SpirvTranslator& translate);

// When `message` reports a function that can end without returning a value, the text with a
// fallback return statement added at the end of that function; none when the message is of
// another kind or the function can't be repaired.
std::optional<std::string> repair_missing_return(std::string_view text, std::string_view message);

}  // namespace kv::isf_detail
