#pragma once
// Shared inside src/gpu only.
#include <concepts>
#include <memory>
#include <string>
#include <string_view>

namespace kv::gpu::detail {

// Joins text pieces and integers into one message (GCC 12 has no std::format).
inline void append_piece(std::string& out, std::string_view piece) { out += piece; }
inline void append_piece(std::string& out, char piece) { out += piece; }
template <std::integral Number>
  requires(!std::same_as<Number, char>)
void append_piece(std::string& out, Number number) {
  out += std::to_string(number);
}

template <class... Pieces>
std::string cat(const Pieces&... pieces) {
  std::string out;
  (append_piece(out, pieces), ...);
  return out;
}

}  // namespace kv::gpu::detail
