#include "image_ai/cloud_picture.h"

#include <nlohmann/json.hpp>

namespace kv {

std::string image_generations_url(std::string_view base_url) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  return std::string(base_url) + "/v1/images/generations";
}

std::string image_request_body(std::string_view model, std::string_view prompt, std::string_view size) {
  nlohmann::json body = nlohmann::json::object();  // keys go out sorted: model, n, prompt, size
  body["model"] = std::string(model);
  body["n"] = 1;
  body["prompt"] = std::string(prompt);
  body["size"] = std::string(size);
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<std::vector<uint8_t>> decode_reply_base64(std::string_view text) {
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() / 4 * 3);
  uint32_t bits = 0;
  int pending = 0;
  for (char c : text) {
    int value;
    if (c >= 'A' && c <= 'Z') value = c - 'A';
    else if (c >= 'a' && c <= 'z') value = c - 'a' + 26;
    else if (c >= '0' && c <= '9') value = c - '0' + 52;
    else if (c == '+' || c == '-') value = 62;
    else if (c == '/' || c == '_') value = 63;
    else if (c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '=') continue;
    else return fail("Invalid base64 in reply");
    bits = (bits << 6) | uint32_t(value);
    pending += 6;
    if (pending >= 8) {
      pending -= 8;
      bytes.push_back(uint8_t(bits >> pending));
      bits &= (1u << pending) - 1;
    }
  }
  return bytes;
}

Result<ImageReply> read_image_reply(long status, std::string_view body) {
  if (body.size() > kImageReplyLimit) {
    return fail("Bad response from the image service (HTTP " + std::to_string(status) + "): the reply is larger than " +
                std::to_string(kImageReplyLimit) + " bytes");
  }
  nlohmann::json reply;
  try {
    reply = nlohmann::json::parse(body);
  } catch (const nlohmann::json::exception& error) {
    return fail("Bad response from the image service (HTTP " + std::to_string(status) + "): " + error.what());
  }
  if (status != 200) {
    std::string message = "unknown error";
    if (reply.is_object() && reply.contains("error")) {
      const nlohmann::json& error = reply["error"];
      if (error.is_object() && error.contains("message") && error["message"].is_string()) {
        message = error["message"].get<std::string>();
      } else if (error.is_string()) {
        message = error.get<std::string>();
      }
    }
    return fail("Image service error " + std::to_string(status) + ": " + message);
  }
  if (reply.is_object() && reply.contains("data") && reply["data"].is_array() && !reply["data"].empty()) {
    const nlohmann::json& first = reply["data"][0];
    if (first.is_object() && first.contains("b64_json") && first["b64_json"].is_string()) {
      auto bytes = decode_reply_base64(first["b64_json"].get_ref<const std::string&>());
      if (!bytes) return std::unexpected(bytes.error());
      return ImageReply{std::move(*bytes)};
    }
    if (first.is_object() && first.contains("url") && first["url"].is_string()) {
      return ImageReply{ImageLink{first["url"].get<std::string>()}};
    }
  }
  return fail("The image service returned no image");
}

}  // namespace kv
