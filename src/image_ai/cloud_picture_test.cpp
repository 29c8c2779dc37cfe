// The images endpoint's request and the reading of its replies.
#include "image_ai/cloud_picture.h"

#include <gtest/gtest.h>

namespace kv {
namespace {

std::string text_of(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

TEST(CloudPicture, AddressAndBody) {
  EXPECT_EQ(image_generations_url("https://api.example.test"), "https://api.example.test/v1/images/generations");
  EXPECT_EQ(image_generations_url("https://api.example.test///"), "https://api.example.test/v1/images/generations");
  EXPECT_EQ(image_generations_url(""), "/v1/images/generations");
  EXPECT_EQ(image_request_body("gpt-image-1", "a \"red\" fox", "1536x1024"),
            R"({"model":"gpt-image-1","n":1,"prompt":"a \"red\" fox","size":"1536x1024"})");
}

TEST(CloudPicture, LenientBase64InBothAlphabets) {
  const std::string plain = std::string("any carnal pleasure.?") + "?>>";
  const std::string standard = "YW55IGNhcm5hbCBwbGVhc3VyZS4/Pz4+";
  EXPECT_EQ(text_of(*decode_reply_base64(standard)), plain);
  EXPECT_EQ(text_of(*decode_reply_base64("YW55IGNhcm5hbCBwbGVhc3VyZS4_Pz4-")), plain);  // URL-safe
  EXPECT_EQ(text_of(*decode_reply_base64("YW55IGNhcm5h\r\nbCBwbGVhc3Vy\nZS4/Pz4+==")), plain);
  EXPECT_EQ(text_of(*decode_reply_base64("YQ==")), "a");
  EXPECT_EQ(text_of(*decode_reply_base64("YQ")), "a");
  auto bad = decode_reply_base64("YW5*");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "Invalid base64 in reply");
}

TEST(CloudPicture, RepliesOfEveryShape) {
  struct Case {
    long status;
    std::string body;
    std::string error;     // empty: a picture
    std::string bytes;     // the inline picture
    std::string url;       // or the link
  };
  const std::vector<Case> cases = {
      {200, R"({"data":[{"b64_json":"aGk=","url":"https://x.test/a.png"}]})", "", "hi", ""},
      {200, R"({"data":[{"url":"https://x.test/a.png"}]})", "", "", "https://x.test/a.png"},
      {200, R"({"data":[]})", "The image service returned no image", "", ""},
      {200, R"({"created":1})", "The image service returned no image", "", ""},
      {200, R"({"data":[{"b64_json":"a$b"}]})", "Invalid base64 in reply", "", ""},
      {401, R"({"error":{"message":"Incorrect API key provided"}})", "Image service error 401: Incorrect API key provided", "", ""},
      {429, R"({"error":"slow down"})", "Image service error 429: slow down", "", ""},
      {400, R"({"error":{"code":1}})", "Image service error 400: unknown error", "", ""},
      {500, "<html>oops</html>", "Bad response from the image service (HTTP 500): ", "", ""},
      {200, std::string(kImageReplyLimit + 1, ' '), "Bad response from the image service (HTTP 200): the reply is larger", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body.substr(0, 60));
    auto reply = read_image_reply(c.status, c.body);
    if (!c.error.empty()) {
      ASSERT_FALSE(reply);
      EXPECT_TRUE(reply.error().starts_with(c.error)) << reply.error();
      continue;
    }
    ASSERT_TRUE(reply) << reply.error();
    if (!c.url.empty()) {
      ASSERT_TRUE(std::holds_alternative<ImageLink>(*reply));
      EXPECT_EQ(std::get<ImageLink>(*reply).url, c.url);
    } else {
      ASSERT_TRUE(std::holds_alternative<std::vector<uint8_t>>(*reply));
      EXPECT_EQ(text_of(std::get<std::vector<uint8_t>>(*reply)), c.bytes);
    }
  }
}

}  // namespace
}  // namespace kv
