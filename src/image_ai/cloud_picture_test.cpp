// The images endpoint's request and the reading of its replies.
#include "image_ai/cloud_picture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "image_ai/picture_test_support.h"
#include "platform/test_dir.h"

namespace kv {
namespace {

std::string text_of(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The expected texts are whole strings, so key order and the absence of spaces count too. Any
// number of trailing slashes goes from the base address, and an empty base leaves only the path.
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
  // The 24 bytes fill 32 characters exactly, so this "==" is surplus padding. It must be skipped
  // just like the line breaks.
  EXPECT_EQ(text_of(*decode_reply_base64("YW55IGNhcm5h\r\nbCBwbGVhc3Vy\nZS4/Pz4+==")), plain);
  EXPECT_EQ(text_of(*decode_reply_base64("YQ==")), "a");
  // Two characters carry 12 bits: the first 8 give "a" (0x61) and the 4 left over are dropped,
  // with or without padding.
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
  // The first case offers both forms and expects the inline bytes, so they win over the link. An
  // error may be an object with a message or a bare string; an object without a message reads as
  // "unknown error".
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
    // The trace is cut short because one body is over 10 MiB.
    SCOPED_TRACE(c.body.substr(0, 60));
    auto reply = read_image_reply(c.status, c.body);
    if (!c.error.empty()) {
      ASSERT_FALSE(reply);
      // Only the start is compared, as some texts end in details that the table leaves out.
      EXPECT_TRUE(reply.error().starts_with(c.error)) << reply.error();
      // A failed reply holds no value, so the checks below must not dereference it.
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

// A fake images endpoint: each test names the reply of POST /v1/images/generations; GET
// /picture serves `linked`. It records the last request's headers.
struct FakeImages {
  // Handlers run on the server's threads while the test's thread changes the reply, so both sides
  // take this lock.
  std::mutex mutex;
  int status = 200;
  std::string reply, linked;
  // The headers of the POST and of the picture's GET are kept apart, so a test can tell which host
  // was sent the key.
  std::string authorization, fetch_authorization, body;
  // Atomic because the test resets and reads it without taking the mutex.
  std::atomic<int> fetches{0};
  // Declared last on purpose of lifetime: the handlers use the members above through `this`, and
  // members are destroyed in reverse order, so the server goes before what it uses.
  testing::LocalServer server{[this](httplib::Server& s) {
    s.Post("/v1/images/generations", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex);
      authorization = request.get_header_value("Authorization");
      body = request.body;
      response.status = status;
      response.set_content(reply, "application/json");
    });
    s.Get("/picture", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex);
      ++fetches;
      fetch_authorization = request.get_header_value("Authorization");
      // The content type names no picture format, so the client has to tell it from the bytes.
      response.set_content(linked, "application/octet-stream");
    });
  }};
  // Status and body change under one lock, so a request can't see the new status with the old
  // body.
  void set(int code, std::string json) {
    std::lock_guard lock(mutex);
    status = code;
    reply = std::move(json);
  }
  // The added slash makes each call through the fake also depend on trailing slashes being
  // stripped.
  CloudImageProvider service() { return {server.base() + "/", "sk-test-secret", "gpt-image-1", "1536x1024"}; }
};

// The data goes in unescaped. That suits base64, but a raw line break here would make the JSON
// invalid.
std::string b64_reply(const std::string& data) { return R"({"data":[{"b64_json":")" + data + R"("}]})"; }

TEST(CloudPicture, RepliesInlineOrLinkedBecomePngFiles) {
  testing::ScratchDir dir("image-ai", "cloud");
  FakeImages fake;
  // The two pictures differ in size, so the size of the saved file shows whether the inline or the
  // linked one was used.
  const std::string jpeg = testing::picture_file_bytes(dir, "jpg", 12, 6);
  const std::string png = testing::picture_file_bytes(dir, "png", 8, 4);
  fake.linked = png;
  std::string wrapped = testing::base64(jpeg);
  // Breaks the text into lines of 76 characters. The step is 77 because each inserted break shifts
  // the rest by one: breaks land at 76, 153, 230.
  for (size_t at = 76; at < wrapped.size(); at += 77) wrapped.insert(at, "\n");
  // Built with the JSON library because the line breaks must be escaped inside the string.
  const std::string wrapped_json = nlohmann::json{{"data", {{{"b64_json", wrapped + "=="}}}}}.dump();
  struct Case {
    std::string name, reply;
    std::pair<int, int> size;
    int fetches;
  };
  const std::vector<Case> cases = {
      {"standard", b64_reply(testing::base64(jpeg)), {12, 6}, 0},
      {"url-safe", b64_reply(testing::base64(jpeg, true)), {12, 6}, 0},
      {"wrapped", wrapped_json, {12, 6}, 0},
      {"both", R"({"data":[{"b64_json":")" + testing::base64(jpeg) + R"(","url":")" + fake.server.base() + R"(/picture"}]})",
       {12, 6}, 0},
      {"link", R"({"data":[{"url":")" + fake.server.base() + R"(/picture"}]})", {8, 4}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.set(200, c.reply);
    fake.fetches = 0;
    const std::filesystem::path output = dir / (c.name + ".png");
    // The fake serves its picture over plain HTTP, so without this flag the "link" case would be
    // refused.
    Status made = cloud_generate_image(fake.service(), "a red fox", output, {.allow_plain_http = true});
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(testing::picture_size(output), c.size);
    std::ifstream in(output, std::ios::binary);
    char magic[4] = {};
    in.read(magic, 4);
    EXPECT_EQ(std::string(magic, 4), "\x89PNG");  // a JPEG reply is saved as PNG
    EXPECT_EQ(fake.fetches, c.fetches);
  }
  EXPECT_EQ(fake.authorization, "Bearer sk-test-secret");
  // This means something only because the last case did fetch the link; a missing header is
  // recorded as an empty string.
  EXPECT_EQ(fake.fetch_authorization, "");  // the key never goes to the picture's host
  EXPECT_EQ(fake.body, R"({"model":"gpt-image-1","n":1,"prompt":"a red fox","size":"1536x1024"})");
  // Only the PNG files are left: no temporary files beside them.
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().extension(), ".png") << entry.path();
    ++files;
  }
  // One file per case: anything left over from making the sample pictures in this folder would
  // also show here.
  EXPECT_EQ(files, cases.size());
}

TEST(CloudPicture, FailuresAreOneTextWithoutTheKey) {
  testing::ScratchDir dir("image-ai", "cloud-fail");
  FakeImages fake;
  // The data alone is as long as the limit, and the 26 characters of JSON around it take the reply
  // over: 10485786 against 10485760.
  const std::string big_reply = b64_reply(std::string(kImageReplyLimit, 'A'));
  // A BMP header that claims 60000 x 60000 pixels: far too large to decode.
  std::string bomb = "BM";
  // Appends the lowest byte first, as BMP fields are stored: 60000 (0xEA60) becomes 60 EA 00 00.
  auto le32 = [&](uint32_t v) { for (int i = 0; i < 4; ++i) bomb += char((v >> (8 * i)) & 255); };
  auto le16 = [&](uint16_t v) { bomb += char(v & 255); bomb += char(v >> 8); };
  // At 32 bits a pixel the claimed picture needs 14.4 billion bytes, while the file has 16 bytes
  // after its 54-byte header. The refusal therefore has to come from the claimed dimensions.
  le32(54 + 16); le32(0); le32(54); le32(40); le32(60000); le32(60000); le16(1); le16(32); le32(0); le32(0);
  le32(2835); le32(2835); le32(0); le32(0);
  bomb += std::string(16, '\0');
  struct Case {
    std::string name;
    int status;
    std::string reply, error;  // error: the start of the expected text
  };
  const std::vector<Case> cases = {
      {"empty-data", 200, R"({"data":[]})", "The image service returned no image"},
      {"unauthorized", 401, R"({"error":{"message":"Incorrect API key"}})", "Image service error 401: Incorrect API key"},
      {"string-error", 429, R"({"error":"slow down"})", "Image service error 429: slow down"},
      {"html", 500, "<html>oops</html>", "Bad response from the image service (HTTP 500): "},
      {"oversize", 200, big_reply, "Bad response from the image service (HTTP 200): the reply is larger than 10485760 bytes"},
      {"bad-base64", 200, b64_reply("iVBO*"), "Invalid base64 in reply"},
      {"not-a-picture", 200, b64_reply(testing::base64("plain text, no picture")), "Unreadable image: "},
      {"decode-bomb", 200, b64_reply(testing::base64(bomb)), "Unreadable image: The picture is too large"},
      {"http-link", 200, R"({"data":[{"url":")" + fake.server.base() + R"(/picture"}]})",
       "Can't fetch the image: Refused an address that is not HTTPS"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.set(c.status, c.reply);
    const std::filesystem::path output = dir / "out.png";
    // Plain HTTP is allowed to the endpoint on this computer, never for a linked picture.
    Status made = cloud_generate_image(fake.service(), "a fox", output);
    ASSERT_FALSE(made);
    EXPECT_TRUE(made.error().starts_with(c.error)) << made.error();
    EXPECT_EQ(made.error().find("sk-test-secret"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(output));
  }
  // Looks at the whole folder, so a leftover temporary file fails the test as well as a saved
  // picture.
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

  // An empty base address leaves a path with no host, which must come back as an error text.
  Status nowhere = cloud_generate_image({"", "k", "m", "s"}, "a fox", dir / "out.png");
  ASSERT_FALSE(nowhere);
  EXPECT_TRUE(nowhere.error().starts_with("Network error: ")) << nowhere.error();
  // With the same default rules the fake on this computer was reached over plain HTTP; another
  // host is refused.
  Status plain = cloud_generate_image({"http://images.example.test", "k", "m", "s"}, "a fox", dir / "out.png");
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error(), "Network error: the image service address must use https");
}

TEST(CloudPicture, ALinkedPictureLargerThanTheCapIsRefused) {
  testing::ScratchDir dir("image-ai", "cloud-cap");
  FakeImages fake;
  // One byte over the cap, 67108865 bytes, so the exact boundary is tested.
  fake.linked = std::string(kImageFetchLimit + 1, 'x');
  fake.set(200, R"({"data":[{"url":")" + fake.server.base() + R"(/picture"}]})");
  // Plain HTTP is allowed here so that the size, and not the address, is what stops the fetch.
  Status made = cloud_generate_image(fake.service(), "a fox", dir / "out.png", {.allow_plain_http = true});
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error(), "the reply is larger than 67108864 bytes");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

}  // namespace
}  // namespace kv
