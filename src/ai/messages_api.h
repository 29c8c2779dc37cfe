#pragma once
// The cloud language model over the Anthropic Messages API: POST "/v1/messages" with the key,
// version and beta headers and a compact JSON body whose object keys go out in ascending byte
// order at every level; the reply is read for every HTTP status and turned into the reply
// object or one error text. No request is retried.
//
// Threads: a request blocks its caller (an AI worker) until the reply is complete or the time
// limit runs out. Nothing here is shared between threads.
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "ai/messages_endpoint.h"
#include "platform/result.h"

namespace kv::ai {

using Json = nlohmann::json;

inline constexpr std::string_view kMessagesPath = "/v1/messages";
inline constexpr std::string_view kCloudModel = "claude-opus-5";
inline constexpr std::string_view kAnthropicVersion = "2023-06-01";
inline constexpr std::string_view kAnthropicBeta = "server-side-fallback-2026-07-01";
inline constexpr std::chrono::seconds kShaderRequestTimeLimit{600};
inline constexpr std::chrono::seconds kSceneRequestTimeLimit{300};
// A reply larger than this, or nested deeper, is refused as a bad response.
inline constexpr std::size_t kMaxReplyBytes = std::size_t{16} << 20;
inline constexpr std::size_t kMaxReplyDepth = 128;

inline constexpr std::string_view kRefusalText = "Claude declined this request. Try describing it differently.";
inline constexpr std::string_view kCutOffText = "Response was cut off (max_tokens).";
inline constexpr std::string_view kNoTextText = "Claude sent no text.";

// One turn of the scene agent's conversation.
struct Turn {
  std::string role;  // "system", "user" or "assistant"
  std::string text;
  friend bool operator==(const Turn&, const Turn&) = default;
};

// What arrived: the status and the whole body.
struct HttpReply {
  long status = 0;
  std::string body;
};

// Which agent reads the reply: only the shader agent refuses a reply cut off at max_tokens.
enum class ReplyReader { Shader, Scene };

// One HTTP client of the Messages API. The shader agent keeps one for its whole job; the scene
// agent makes one per attempt.
class MessagesClient {
 public:
  MessagesClient(MessagesEndpoint endpoint, std::chrono::milliseconds time_limit);
  ~MessagesClient();
  MessagesClient(const MessagesClient&) = delete;
  MessagesClient& operator=(const MessagesClient&) = delete;

  // POSTs `body` with the key. A failure is "Network error: {}" (no response at all).
  Result<HttpReply> post(std::string_view api_key, const std::string& body);

 private:
  struct Curl;
  MessagesEndpoint endpoint_;
  std::chrono::milliseconds time_limit_;
  std::unique_ptr<Curl> curl_;
};

// The compact JSON text of a request body; keys are sorted at every level.
std::string compact_json(const Json& value);

// The scene turns as the API's messages: "system" turns are left out.
Json to_api_messages(const std::vector<Turn>& turns);
// The text of the first "system" turn, or the empty text.
std::string first_system_text(const std::vector<Turn>& turns);

// The texts of the "text" blocks, joined with nothing between them.
std::string reply_text(const Json& content);
// The "tool_use" blocks, in order.
std::vector<Json> tool_use_blocks(const Json& content);
// The reply's content list; an empty list when it is missing or not a list.
Json reply_content(const Json& reply);

// A reply read: the reply object, or "Bad response from API (HTTP {}): {}", "API error {}: {}",
// the refusal text or (shader agent) the cut-off text.
Result<Json> read_reply(const HttpReply& reply, ReplyReader reader);

// The request bodies of the two agents.
Json shader_request_body(std::string system, Json tools, Json messages);
Json scene_request_body(const std::vector<Turn>& turns);

// Sends a body and reads its reply.
Result<Json> send_messages_request(MessagesClient& client, std::string_view api_key, const Json& body,
                                   ReplyReader reader);

}  // namespace kv::ai
