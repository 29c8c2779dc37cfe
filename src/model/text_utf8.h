#pragma once
// Unicode white space and character-counted prefixes for the model's texts. Decoding, checking
// and repairing UTF-8 is platform/utf8.h's; invalid bytes never crash these, each counts as one
// character.
#include <cstddef>
#include <string_view>

#include "platform/utf8.h"

namespace kv::utf8 {

// Unicode White_Space.
bool is_white_space(char32_t code);

// `text` without Unicode white space at either end.
std::string_view trim_white_space(std::string_view text);

// The first `count` characters of `text` (characters, not bytes).
std::string_view prefix_chars(std::string_view text, std::size_t count);

}  // namespace kv::utf8
