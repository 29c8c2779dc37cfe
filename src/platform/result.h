#pragma once
// Results that can fail carry a human-readable message.
#include <expected>
#include <string>
#include <utility>

namespace kv {

template <class T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

}  // namespace kv
