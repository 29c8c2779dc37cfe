#pragma once
// UTF-8 checks for text that arrives from outside (files, child processes, paths).
#include <string>
#include <string_view>

namespace kv::platform {

// True when `text` is well-formed UTF-8 (no overlong forms, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view text);

// `text` with every ill-formed sequence replaced by U+FFFD, one per maximal ill-formed subpart.
std::string utf8_lossy(std::string_view text);

}  // namespace kv::platform
