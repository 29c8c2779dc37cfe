#pragma once
// UTF-8 helpers of the model: validation, lossy decoding, Unicode white space and
// character-counted prefixes. Invalid bytes never crash these; each counts as one character.
#include <cstdint>
#include <string>
#include <string_view>

namespace kv::utf8 {

// True when `text` is well-formed UTF-8 (no overlongs, no surrogates, at most U+10FFFF).
bool is_valid(std::string_view text);

// Decodes one character at `pos`; on an invalid sequence returns false and sets `length` to 1.
bool decode(std::string_view text, std::size_t pos, char32_t& code, std::size_t& length);

// `text` with each invalid sequence replaced by U+FFFD.
std::string lossy(std::string_view text);

// Unicode White_Space.
bool is_white_space(char32_t code);

// `text` without Unicode white space at either end.
std::string_view trim_white_space(std::string_view text);

// The first `count` characters of `text` (characters, not bytes).
std::string_view prefix_chars(std::string_view text, std::size_t count);

// Appends the UTF-8 form of `code`.
void append(std::string& out, char32_t code);

}  // namespace kv::utf8
