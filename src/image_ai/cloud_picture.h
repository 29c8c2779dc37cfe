#pragma once
// Pictures made by an OpenAI-compatible images endpoint: the request, the reading of its reply,
// and the image it hands back (inline base64 or a link).
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "image_ai/image_models.h"
#include "platform/result.h"

namespace kv {

inline constexpr size_t kImageReplyLimit = 10u << 20;   // the JSON reply
inline constexpr size_t kImageFetchLimit = 64u << 20;   // a fetched picture

// "{base_url without trailing slashes}/v1/images/generations".
std::string image_generations_url(std::string_view base_url);

// The compact JSON body: model, n 1, prompt, size (in this order).
std::string image_request_body(std::string_view model, std::string_view prompt, std::string_view size);

// Base64 in either alphabet (also mixed), white space and "=" skipped anywhere; a stray
// character fails with "Invalid base64 in reply".
Result<std::vector<uint8_t>> decode_reply_base64(std::string_view text);

// What a reply gives: the picture's bytes, or the address to fetch them from.
struct ImageLink {
  std::string url;
};
using ImageReply = std::variant<std::vector<uint8_t>, ImageLink>;

// Reads a reply of any status (errors as the service's texts).
Result<ImageReply> read_image_reply(long status, std::string_view body);

inline constexpr long kImageCallTimeoutSecs = 300;  // each call, the fetch of a linked picture included

// How far the service may be trusted with plain HTTP. The key goes only over HTTPS or to this
// computer; a linked picture is fetched over HTTPS only unless a local test server stands in.
struct CloudImageRules {
  bool allow_plain_http = false;
  long timeout_secs = kImageCallTimeoutSecs;
};

// One picture from the images endpoint, saved as a PNG at `output` (decoded and encoded anew,
// never the service's bytes as they came). Errors: "Network error: {}", "Bad response from the
// image service (HTTP {}): {}", "Image service error {}: {}", "The image service returned no
// image", "Invalid base64 in reply", "Can't fetch the image: {}", "Unreadable image: {}",
// "Can't save {}: {}". No text holds the key. Blocks for the whole exchange.
Status cloud_generate_image(const CloudImageProvider& service, std::string_view prompt,
                            const std::filesystem::path& output, const CloudImageRules& rules = {});

// Decodes a picture file's bytes (any format the engine reads, told from the bytes) and saves it
// as PNG at `output`, through a temporary file beside it.
Status save_picture_as_png(std::string_view bytes, const std::filesystem::path& output);

}  // namespace kv
