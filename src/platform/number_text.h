#pragma once
// Numbers read from text: digits, and whole numbers in text that other programs write.
#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

namespace kv::platform {

// The value of one hexadecimal digit, in either case; -1 when `c` is not one.
constexpr int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The number `text` spells from its first character to its last (no spaces, no "+"), if it is one.
template <class T>
std::optional<T> parse_whole_number(std::string_view text) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace kv::platform
