#pragma once
// UTF-8 checks for text that arrives from outside (files, child processes, paths).
#include <cstddef>
#include <string>
#include <string_view>

namespace kv::platform {

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// `text` with every ill-formed sequence replaced by U+FFFD, one per maximal ill-formed subpart.
std::string utf8_lossy(std::string_view text);

// `text` with every byte that does not start a well-formed sequence replaced by U+FFFD.
std::string utf8_lossy_per_byte(std::string_view text);

// Decodes the character at byte `pos` (before the end of `text`) into `code` and its length in
// bytes into `length`. On an ill-formed sequence returns false, leaves `code` as it was and sets
// `length` to 1, so that a caller stepping by `length` takes each bad byte as one character.
bool decode_utf8(std::string_view text, std::size_t pos, char32_t& code, std::size_t& length);

// Appends the UTF-8 form of `code`. Nothing is checked: a surrogate is written as its three bytes.
void append_utf8(std::string& out, char32_t code);

}  // namespace kv::platform
