#pragma once
// Results that can fail carry a human-readable message.
#include <expected>
#include <string>
#include <system_error>
#include <utility>

namespace kv {

template <class T>
using Result = std::expected<T, std::string>;

using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

// The system's words for an errno value, for messages ("No space left on device").
inline std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

}  // namespace kv
