/*
 * Turns a text prompt into a PNG on disk through an HTTP image service. cloud_generate_image
 * checks the service address, posts a JSON request and hands the answer to read_image_reply, which
 * yields either decoded picture bytes or a link. A link costs a second request, sent without the
 * key. Both routes end in save_picture_as_png, which decodes the picture, writes it under a
 * temporary name and renames it into place. Failures travel back as error text in Result or
 * Status, gaining a prefix on the way.
 */
#include "image_ai/cloud_picture.h"

#include <curl/curl.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <nlohmann/json.hpp>

#include "download/downloads.h"
#include "download/http_download.h"
#include "engine/image.h"
#include "engine/image_codec.h"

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
  // The replace handler turns invalid UTF-8 in the prompt into U+FFFD; the default handler would
  // throw out of this function.
  return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Takes the standard and the URL-safe alphabet, and skips whitespace and '=' wherever they stand.
// Leftover bits short of a byte are dropped, and empty text gives an empty vector, not an error.
// For "TQ==", T=19 and Q=16 make 19*64+16=1232 with 12 bits pending; shifting right by 4 gives 77,
// the single byte 'M'.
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
      // Keeps just the bits not yet written, so bits holds at most 12 before a byte is taken out
      // and can't overflow.
      bits &= (1u << pending) - 1;
    }
  }
  return bytes;
}

// The body is parsed before the status is looked at, so an HTML error page is reported as a bad
// response with its HTTP code, while a JSON error reaches the branch that extracts its message.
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
      // Two shapes are understood: {"error": {"message": "..."}} and {"error": "..."}. Others
      // leave "unknown error".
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
    // One entry is enough because the request asks for n = 1. Inline data wins over a link; a null
    // b64_json fails the string test and falls through to url.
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

namespace {

namespace fs = std::filesystem;


// Deletes its file on every way out of the scope unless path has been cleared. The error_code
// overload keeps a failed removal from throwing in the destructor.
struct TempFile {
  fs::path path;
  ~TempFile() {
    std::error_code ignored;
    if (!path.empty()) fs::remove(path, ignored);
  }
};

// "x.png" -> "x.{tag}-{pid}-{n}.{ext}" beside it: a private name of the same folder.
fs::path sibling(const fs::path& output, std::string_view tag, std::string_view ext) {
  // The pid separates processes and the counter separates calls within one; it is atomic so that
  // parallel saves get different names.
  static std::atomic<unsigned> counter{0};
  return output.parent_path() / (output.stem().string() + "." + std::string(tag) + "-" + std::to_string(::getpid()) +
                                 "-" + std::to_string(counter++) + "." + std::string(ext));
}

// Passes the codec's error up as it is; save_picture_as_png adds the output path.
Status write_png(const fs::path& path, const RgbaImage& image) {
  auto codec = image_codec();
  if (!codec) return std::unexpected(codec.error());
  ImageCodecCall call;
  auto written = call.take((*codec)->write_png(path.c_str(), image.bytes.data(), image.width, image.height, call.output()));
  if (!written) return std::unexpected(written.error());
  return {};
}

}  // namespace

// Nothing touches output until the final rename, so a failed decode or write leaves an earlier
// picture there intact.
Status save_picture_as_png(std::string_view bytes, const fs::path& output) {
  if (image_format_of(bytes) == nullptr) return fail("Unreadable image: the reply is not a picture in a known format");
  Result<RgbaImage> image = decode_image_bytes(bytes);  // refuses pictures too large to decode
  if (!image) return fail("Unreadable image: " + image.error());
  std::string ext = output.extension().string();
  // extension() includes the dot and sibling adds its own, so ".png" becomes "png" here.
  if (!ext.empty()) ext.erase(0, 1);
  // Declared before the write so that a half-written file is removed when write_png fails.
  TempFile saving{sibling(output, "saving", ext)};
  if (Status written = write_png(saving.path, *image); !written) {
    return fail("Can't save " + output.string() + ": " + written.error());
  }
  std::error_code ec;
  // The temporary file sits in the same folder, so this needs no copy between file systems and
  // replaces an existing output in one step.
  fs::rename(saving.path, output, ec);
  if (ec) return fail("Can't save " + output.string() + ": " + ec.message());
  // The temporary name is gone after the rename; clearing it leaves the destructor nothing to
  // delete.
  saving.path.clear();
  return {};
}

Status cloud_generate_image(const CloudImageProvider& service, std::string_view prompt, const fs::path& output,
                            const CloudImageRules& rules) {
  const std::string url = image_generations_url(service.base_url);
  // Must come before the request, which carries the key in its Authorization header.
  if (Status allowed = check_key_address(url, rules.allow_plain_http, "image service"); !allowed) {
    return fail("Network error: " + allowed.error());
  }
  HttpGetOptions post;
  post.headers = {"Authorization: Bearer " + service.api_key, "Content-Type: application/json; charset=utf-8"};
  post.timeout_secs = rules.timeout_secs;
  post.max_body_bytes = kImageReplyLimit;
  post.follow_redirects = false;  // the key never follows a redirect elsewhere
  post.https_only = !rules.allow_plain_http && url.starts_with("https://");
  // Lets an oversized answer come back as a reply, so the message below can include its HTTP
  // status.
  post.oversize_is_reply = true;
  Result<HttpReply> reply = http_post(url, image_request_body(service.model, prompt, service.size), post);
  if (!reply) return fail("Network error: " + reply.error());
  if (reply->too_large) {
    return fail("Bad response from the image service (HTTP " + std::to_string(reply->status) +
                "): the reply is larger than " + std::to_string(kImageReplyLimit) + " bytes");
  }
  Result<ImageReply> read = read_image_reply(reply->status, reply->body);
  if (!read) return std::unexpected(read.error());

  if (auto* bytes = std::get_if<std::vector<uint8_t>>(&*read)) {
    return save_picture_as_png(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()), output);
  }
  const std::string& link = std::get<ImageLink>(*read).url;
  // The link comes from the service's reply, not from the caller's settings, so it gets its own
  // check before being fetched.
  if (Status address = check_remote_url(link, rules.allow_plain_http); !address) {
    return fail("Can't fetch the image: " + address.error());
  }
  HttpGetOptions get;  // only the User-Agent: the key stays with the service
  // The fetch has its own full timeout, so a call that follows a link can wait about twice
  // timeout_secs.
  get.timeout_secs = rules.timeout_secs;
  get.max_body_bytes = kImageFetchLimit;
  get.https_only = !rules.allow_plain_http;
  Result<HttpReply> fetched = http_get(link, get);
  if (!fetched) {
    // This error already explains itself and goes out without the prefix. The match relies on the
    // exact opening words of http_get's message, so the two must change together.
    if (fetched.error().starts_with("the reply is larger than")) return std::unexpected(fetched.error());
    return fail("Can't fetch the image: " + fetched.error());
  }
  return save_picture_as_png(fetched->body, output);
}

}  // namespace kv
