/*
 * Sends one JSON request to the Messages API over libcurl and turns whatever comes back into a
 * JSON object or a single error text. The body builders produce the request, compact_json
 * serialises it, MessagesClient::post carries it, and read_reply judges the answer by size,
 * nesting, syntax, status and stop reason, in that order. An HTTP error status still counts as
 * success in post, so it is read_reply that tells an API error from a good reply. The small
 * readers then pick text and tool calls out of the content and tolerate blocks of an unexpected
 * shape.
 */
#include "ai/messages_api.h"

#include <curl/curl.h>

#include <mutex>
#include <utility>

#include "download/http_download.h"

namespace kv::ai {
namespace {

// Global initialisation must come before the first handle, and clients can be built on several
// worker threads, so call_once makes the others wait for it.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;


// How deeply arrays and objects nest in a JSON text, strings skipped; stops counting past `limit`.
std::size_t nesting_depth(std::string_view text, std::size_t limit) {
  // Runs before the parser, so deep input is turned away without being built. For [{"a":"]"}] the
  // result is 2, because the bracket inside the string is skipped. A closing bracket at depth 0 is
  // ignored, since the unsigned counter would wrap.
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      // With a limit of 128 the 129th open bracket returns 129 at once, which is enough for the
      // caller's comparison.
      if (++depth > deepest && (deepest = depth) > limit) return deepest;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

// The parser's message without its exception tag ("[json.exception.parse_error.101] ").
std::string parser_message(const std::exception& e) {
  std::string text = e.what();
  if (text.starts_with("[json.exception.")) {
    if (std::size_t close = text.find("] "); close != std::string::npos) text.erase(0, close + 2);
  }
  return text;
}

std::string bad_response(long status, std::string_view why) {
  return "Bad response from API (HTTP " + std::to_string(status) + "): " + std::string(why);
}

// Checked before at() and get_ref, which throw on a missing key or a wrong type.
bool is_string_at(const Json& object, const char* key) {
  return object.is_object() && object.contains(key) && object.at(key).is_string();
}

}  // namespace

struct MessagesClient::Curl {
  CURL* handle = nullptr;
  ~Curl() {
    if (handle) curl_easy_cleanup(handle);
  }
};

// A time limit in the endpoint wins over the argument. It is read from endpoint_, not the
// moved-from parameter, which relies on endpoint_ being declared before time_limit_.
MessagesClient::MessagesClient(MessagesEndpoint endpoint, std::chrono::milliseconds time_limit)
    : endpoint_(std::move(endpoint)),
      time_limit_(endpoint_.time_limit.value_or(time_limit)),
      curl_(std::make_unique<Curl>()) {
  init_curl_once();
  // curl_easy_init can return null; the constructor lets that pass and post reports it as an
  // error.
  curl_->handle = curl_easy_init();
  while (endpoint_.base_url.ends_with('/')) endpoint_.base_url.pop_back();
}

// Defined here because unique_ptr needs the complete Curl type to destroy it.
MessagesClient::~MessagesClient() = default;

namespace {

struct Collected {
  std::string body;
  bool too_large = false;
};

// libcurl calls this for each piece of the body. Returning fewer bytes than it was given aborts
// the transfer, and too_large lets post tell that deliberate stop from a network failure.
size_t collect(char* data, size_t size, size_t count, void* user) {
  auto* collected = static_cast<Collected*>(user);
  const size_t bytes = size * count;
  if (collected->body.size() + bytes > kMaxReplyBytes) {
    collected->too_large = true;
    return 0;
  }
  collected->body.append(data, bytes);
  return bytes;
}

}  // namespace

Result<HttpReply> MessagesClient::post(std::string_view api_key, const std::string& body) {
  const std::string url = endpoint_.base_url + std::string(kMessagesPath);
  // Both checks come before any header is built, so a refused address or key means nothing is
  // sent.
  if (Status allowed = check_key_address(url, false, "Messages API"); !allowed) return fail("Network error: " + allowed.error());
  if (!header_text_is_sendable(api_key)) return fail("Network error: the API key holds characters that cannot be sent");
  CURL* curl = curl_->handle;
  if (curl == nullptr) return fail("Network error: the HTTP client could not be created");
  // Reset drops the options of the previous request but keeps live connections, so a client used
  // for several requests can reuse them.
  curl_easy_reset(curl);

  HeaderList headers;
  auto add = [&](std::string line) {
    // Append returns null on failure and leaves the old list intact, so ownership changes only on
    // success. The release is needed because the grown list usually has the same head, and reset
    // would otherwise free it.
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (grown) {
      headers.release();
      headers.reset(grown);
    }
  };
  add("x-api-key: " + std::string(api_key));
  add("anthropic-version: " + std::string(kAnthropicVersion));
  add("anthropic-beta: " + std::string(kAnthropicBeta));
  add("content-type: application/json");
  add("Expect:");  // the body goes at once, never after a 100 Continue

  Collected collected;
  char error[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https,http");
  // Keeps libcurl from using signals for timeouts, which do not mix with several threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  // libcurl keeps only a pointer to the body, so it must live until perform returns; the explicit
  // size means it is not measured as a C string.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(time_limit_.count()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &collected);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);

  const CURLcode done = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  // The handle outlives this call, but the error buffer and header list are locals, so their
  // pointers are cleared.
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
  // Tested before the curl result, because the aborted transfer also reports a write error.
  if (collected.too_large) {
    return fail(bad_response(status, "the reply is larger than " + std::to_string(kMaxReplyBytes >> 20) + " MiB"));
  }
  if (done != CURLE_OK) {
    return fail("Network error: " + std::string(error[0] != '\0' ? error : curl_easy_strerror(done)));
  }
  return HttpReply{status, std::move(collected.body)};
}

// Invalid UTF-8 becomes the replacement character; the default handler would throw. Json keeps
// object keys in a sorted map, which gives the ascending order.
std::string compact_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json to_api_messages(const std::vector<Turn>& turns) {
  Json messages = Json::array();
  for (const Turn& turn : turns) {
    // The system text travels in its own body field, filled by first_system_text; later system
    // turns are not sent at all.
    if (turn.role == "system") continue;
    messages.push_back(Json{{"content", turn.text}, {"role", turn.role}});
  }
  return messages;
}

std::string first_system_text(const std::vector<Turn>& turns) {
  for (const Turn& turn : turns) {
    if (turn.role == "system") return turn.text;
  }
  return {};
}

std::string reply_text(const Json& content) {
  std::string text;
  if (!content.is_array()) return text;
  for (const Json& block : content) {
    // A block with a missing or non-string field is skipped, so {"type":"text","text":5} adds
    // nothing.
    if (is_string_at(block, "type") && block.at("type") == "text" && is_string_at(block, "text")) {
      text += block.at("text").get_ref<const std::string&>();
    }
  }
  return text;
}

std::vector<Json> tool_use_blocks(const Json& content) {
  std::vector<Json> calls;
  if (!content.is_array()) return calls;
  for (const Json& block : content) {
    if (is_string_at(block, "type") && block.at("type") == "tool_use") calls.push_back(block);
  }
  return calls;
}

Json reply_content(const Json& reply) {
  if (reply.is_object() && reply.contains("content") && reply.at("content").is_array()) return reply.at("content");
  return Json::array();
}

Result<Json> read_reply(const HttpReply& reply, ReplyReader reader) {
  if (reply.body.size() > kMaxReplyBytes) {
    return fail(bad_response(reply.status, "the reply is larger than " + std::to_string(kMaxReplyBytes >> 20) + " MiB"));
  }
  if (nesting_depth(reply.body, kMaxReplyDepth) > kMaxReplyDepth) {
    return fail(bad_response(reply.status, "the JSON nests deeper than " + std::to_string(kMaxReplyDepth) + " levels"));
  }
  Json parsed;
  try {
    parsed = Json::parse(reply.body);
  } catch (const std::exception& e) {
    return fail(bad_response(reply.status, parser_message(e)));
  }
  // Parsing came first, so an HTML page sent with 502 is a bad response, while a JSON object sent
  // with 401 and no usable message reads "API error 401: unknown error".
  if (reply.status != 200) {
    std::string message = "unknown error";
    if (parsed.is_object() && parsed.contains("error") && is_string_at(parsed.at("error"), "message")) {
      message = parsed.at("error").at("message").get<std::string>();
    }
    return fail("API error " + std::to_string(reply.status) + ": " + message);
  }
  if (is_string_at(parsed, "stop_reason")) {
    const std::string& stop = parsed.at("stop_reason").get_ref<const std::string&>();
    if (stop == "refusal") return fail(std::string(kRefusalText));
    // A truncated shader reply is an error; the scene agent gets its truncated text as an ordinary
    // reply.
    if (stop == "max_tokens" && reader == ReplyReader::Shader) return fail(std::string(kCutOffText));
  }
  return parsed;
}

Json shader_request_body(std::string system, Json tools, Json messages) {
  return Json{{"fallbacks", "default"},
              {"max_tokens", 16000},
              {"messages", std::move(messages)},
              {"model", kCloudModel},
              {"system", std::move(system)},
              {"thinking", {{"type", "adaptive"}}},
              {"tool_choice", {{"type", "auto"}}},
              {"tools", std::move(tools)}};
}

// Unlike the shader body, this takes the conversation whole and splits it into messages and system
// text; it offers no tools.
Json scene_request_body(const std::vector<Turn>& turns) {
  return Json{{"fallbacks", "default"},
              {"max_tokens", 4000},
              {"messages", to_api_messages(turns)},
              {"model", kCloudModel},
              {"output_config", {{"effort", "low"}}},
              {"system", first_system_text(turns)},
              {"thinking", {{"type", "adaptive"}}}};
}

Result<Json> send_messages_request(MessagesClient& client, std::string_view api_key, const Json& body,
                                   ReplyReader reader) {
  Result<HttpReply> reply = client.post(api_key, compact_json(body));
  // A transport error is passed on unchanged, without reaching read_reply.
  if (!reply) return fail(reply.error());
  return read_reply(*reply, reader);
}

}  // namespace kv::ai
