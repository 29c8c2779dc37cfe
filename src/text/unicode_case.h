#pragma once
// Full Unicode lower case of UTF-8 text (root locale), for searches and matches that ignore case.
#include <string>
#include <string_view>

namespace kv {

std::string unicode_lower(std::string_view utf8);

}  // namespace kv
