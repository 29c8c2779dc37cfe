#pragma once
// Numbers read from text that other programs write (headers, logs).
#include <charconv>
#include <optional>
#include <string_view>
#include <system_error>

namespace kv::platform {

// The number `text` spells from its first character to its last (no spaces, no "+"), if it is one.
template <class T>
std::optional<T> parse_whole_number(std::string_view text) {
  T value{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace kv::platform
