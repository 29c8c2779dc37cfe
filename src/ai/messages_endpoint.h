#pragma once
// Where the cloud model's Messages API is: a setting, so that tests talk to a local server.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kv::ai {

inline constexpr std::string_view kDefaultMessagesApiBase = "https://api.anthropic.com";

// Where the Messages API is and how long a request may take.
struct MessagesEndpoint {
  // Scheme and host (and port), without a path: https, or http to this computer only
  // (127.0.0.1, ::1, localhost), since the key goes out with every request.
  std::string base_url{kDefaultMessagesApiBase};
  // Replaces the agents' own time limits (tests of a reply that never ends).
  std::optional<std::chrono::milliseconds> time_limit;
};

}  // namespace kv::ai
