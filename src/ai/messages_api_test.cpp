/*
 * Tests the Messages API client against a scripted fake server, from request bytes to the final
 * result or error text. The reply cases go through a helper that scripts one reply, builds a new
 * client and sends the same scene conversation, so they differ only in reply, reader and time
 * limit. Address, key and refused-connection failures call post directly, because they end before
 * there is a reply to read. The last test needs no server and feeds the reading functions values
 * by hand.
 */
#include "ai/messages_api.h"

#include <gtest/gtest.h>

#include "ai/ai_test_support.h"
#include "ai/fake_messages_api.h"

namespace kv::ai {
namespace {

using testing::api_error;
using testing::FakeMessagesApi;
using testing::message_reply;
using testing::ScriptedReply;
using testing::text_block;
using testing::tool_use_block;

// Of the two system turns, the first must become the system text and the second must vanish, while
// the other three turns keep their order.
const std::vector<Turn> kTurns = {{"system", "Be brief."}, {"user", "Draw: a cat"}, {"system", "Ignored."},
                                  {"assistant", "{}"}, {"user", "Again"}};

// A given limit overrides the 300 seconds passed to the client; without one, the endpoint's own
// limit is cleared and those 300 seconds apply. The body is the scene one even when the reader is
// Shader, because the reader only affects how the reply is judged.
Result<Json> exchange(FakeMessagesApi& server, ScriptedReply reply, ReplyReader reader,
                      std::optional<std::chrono::milliseconds> limit = std::nullopt) {
  server.reply(std::move(reply));
  MessagesEndpoint endpoint = server.endpoint();
  endpoint.time_limit = limit;
  MessagesClient client(endpoint, kSceneRequestTimeLimit);
  return send_messages_request(client, "sk-test", scene_request_body(kTurns), reader);
}

TEST(MessagesApi, EveryKindOfReplyGivesItsResultOrText) {
  struct Case {
    const char* what;
    ScriptedReply reply;
    ReplyReader reader;
    std::string error;  // empty: a reply object; ending in "*": a prefix
  };
  // The oversized body is 16 MiB of letters plus 9 bytes of JSON around them, so it just passes
  // the limit. The nested one opens 10000 arrays, but counting stops at 129. The last two cases
  // share a stop reason and differ by reader: the shader agent gets an error, the scene agent a
  // reply.
  const Case cases[] = {
      {"a text reply", ScriptedReply::json(message_reply(Json::array({text_block("hi")}))), ReplyReader::Scene, ""},
      {"a tool call", ScriptedReply::json(message_reply(Json::array({tool_use_block("t1", Json::object())}), "tool_use")),
       ReplyReader::Shader, ""},
      {"400", ScriptedReply::json(api_error("invalid_request_error", "max_tokens: too large"), 400), ReplyReader::Shader,
       "API error 400: max_tokens: too large"},
      {"401", ScriptedReply::json(api_error("authentication_error", "invalid x-api-key"), 401), ReplyReader::Scene,
       "API error 401: invalid x-api-key"},
      {"429", ScriptedReply::json(api_error("rate_limit_error", "Number of requests has exceeded your rate limit"), 429),
       ReplyReader::Shader, "API error 429: Number of requests has exceeded your rate limit"},
      {"529", ScriptedReply::json(api_error("overloaded_error", "Overloaded"), 529), ReplyReader::Scene,
       "API error 529: Overloaded"},
      {"an error without a message", ScriptedReply::json(Json{{"error", {{"type", "x"}}}}, 500), ReplyReader::Scene,
       "API error 500: unknown error"},
      {"an error message that is not a text", ScriptedReply::json(Json{{"error", {{"message", 5}}}}, 403),
       ReplyReader::Scene, "API error 403: unknown error"},
      {"a proxy's HTML page", ScriptedReply::raw("<html><body>Bad gateway</body></html>", 502), ReplyReader::Shader,
       "Bad response from API (HTTP 502): *"},
      {"a non-JSON body with 200", ScriptedReply::raw("not json", 200), ReplyReader::Scene,
       "Bad response from API (HTTP 200): *"},
      {"a body nested too deeply", ScriptedReply::raw(std::string(10000, '[') + std::string(10000, ']'), 200),
       ReplyReader::Scene, "Bad response from API (HTTP 200): the JSON nests deeper than 128 levels"},
      {"a body too large", ScriptedReply::raw("{\"x\": \"" + std::string(kMaxReplyBytes, 'a') + "\"}", 200),
       ReplyReader::Scene, "Bad response from API (HTTP 200): the reply is larger than 16 MiB"},
      {"a refusal", ScriptedReply::json(message_reply(Json::array(), "refusal")), ReplyReader::Scene,
       std::string(kRefusalText)},
      {"a refusal to the shader agent", ScriptedReply::json(message_reply(Json::array(), "refusal")),
       ReplyReader::Shader, std::string(kRefusalText)},
      {"cut off, shader agent", ScriptedReply::json(message_reply(Json::array({text_block("fn")}), "max_tokens")),
       ReplyReader::Shader, std::string(kCutOffText)},
      {"cut off, scene agent goes on", ScriptedReply::json(message_reply(Json::array({text_block("{")}), "max_tokens")),
       ReplyReader::Scene, ""},
  };
  // One server takes all the cases, so its request count at the end covers the whole table.
  FakeMessagesApi server;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result<Json> reply = exchange(server, c.reply, c.reader);
    if (c.error.empty()) {
      EXPECT_TRUE(reply) << reply.error();
    } else if (c.error.ends_with('*')) {
      // The star is cut off before comparing, since what follows the prefix is the parser's own
      // wording. That wording must no longer carry the exception tag.
      ASSERT_FALSE(reply);
      EXPECT_TRUE(reply.error().starts_with(c.error.substr(0, c.error.size() - 1))) << reply.error();
      EXPECT_EQ(reply.error().find("json.exception"), std::string::npos) << reply.error();
    } else {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error(), c.error);
    }
  }
  // A retry after, say, the 429 or 529 case would push the count past the table's length.
  EXPECT_EQ(server.requests().size(), std::size(cases)) << "no request is retried";
}

TEST(MessagesApi, NetworkFailures) {
  {
    FakeMessagesApi server;
    // The server never answers, so the 800 ms limit has to end the request. The bound of 60
    // seconds leaves room for a slow machine, yet is far below the 300 seconds that would apply if
    // the override were lost.
    const auto started = std::chrono::steady_clock::now();
    Result<Json> reply = exchange(server, ScriptedReply::hanging(), ReplyReader::Scene, std::chrono::milliseconds(800));
    ASSERT_FALSE(reply);
    EXPECT_TRUE(reply.error().starts_with("Network error: ")) << reply.error();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60)) << "the time limit ended it";
  }
  // Nothing is expected to listen on port 1 of the loopback address, so this covers a failed
  // connection rather than a slow reply.
  MessagesEndpoint closed{"http://127.0.0.1:1", std::nullopt};
  MessagesClient refused(closed, kSceneRequestTimeLimit);
  Result<HttpReply> no_server = refused.post("sk-test", "{}");
  ASSERT_FALSE(no_server);
  EXPECT_TRUE(no_server.error().starts_with("Network error: ")) << no_server.error();

  // A key that would end its header line is not sent at all.
  FakeMessagesApi listening;
  MessagesClient client(listening.endpoint(), kSceneRequestTimeLimit);
  // The line break would start a second header, x-injected. The refusal must come before
  // connecting, which the empty request list confirms.
  Result<HttpReply> broken_key = client.post("sk-test\r\nx-injected: 1", "{}");
  ASSERT_FALSE(broken_key);
  EXPECT_EQ(broken_key.error(), "Network error: the API key holds characters that cannot be sent");
  EXPECT_TRUE(listening.requests().empty());

  // The key is never sent in the clear to another computer.
  MessagesClient plain({"http://192.0.2.1", std::nullopt}, kSceneRequestTimeLimit);
  // The address is from a range reserved for documentation, and the exact error text shows that
  // the refusal comes from the address check, not from a failed connection.
  Result<HttpReply> plain_reply = plain.post("sk-test", "{}");
  ASSERT_FALSE(plain_reply);
  EXPECT_EQ(plain_reply.error(), "Network error: the Messages API address must use https");
}

TEST(MessagesApi, TheSceneRequestGoesOutByteForByte) {
  FakeMessagesApi server;
  ASSERT_TRUE(exchange(server, ScriptedReply::json(message_reply(Json::array({text_block("ok")}))), ReplyReader::Scene));
  ASSERT_EQ(server.requests().size(), 1u);
  const testing::ReceivedRequest request = server.requests()[0];
  // The golden file pins the text of the received request, so a change in the serialised body,
  // such as its key order, shows up here.
  testing::expect_golden("scene_request.txt", testing::request_text(request));
  // libcurl sends no User-Agent unless one is set, so a count of 0 shows that the client sets
  // none.
  EXPECT_EQ(request.headers.count("User-Agent"), 0u) << "no user agent of the program's own";
}

TEST(MessagesApi, ReadingTheConversationAndTheReply) {
  const Json messages = to_api_messages(kTurns);
  EXPECT_EQ(compact_json(messages),
            R"([{"content":"Draw: a cat","role":"user"},{"content":"{}","role":"assistant"},{"content":"Again","role":"user"}])");
  EXPECT_EQ(first_system_text(kTurns), "Be brief.");
  EXPECT_EQ(first_system_text({{"user", "x"}}), "");

  // Mixes usable blocks with ones that must be passed over, among them a thinking block, a text
  // block whose text is a number, and two items that are not objects. Only "a" and "b" count as
  // text.
  const Json content = Json::array({Json{{"type", "thinking"}, {"thinking", "hmm"}}, text_block("a"),
                                    Json{{"type", "text"}, {"text", 5}}, tool_use_block("t1", {{"x", 1}}),
                                    Json{{"type", "redacted_thinking"}}, text_block("b"), Json("loose"), Json(7)});
  EXPECT_EQ(reply_text(content), "ab");
  ASSERT_EQ(tool_use_blocks(content).size(), 1u);
  EXPECT_EQ(tool_use_blocks(content)[0].at("id"), "t1");
  // A content field that is a string and a reply that is an array both give an empty list, so
  // callers can iterate without checking.
  EXPECT_EQ(reply_content(Json{{"content", "text"}}), Json::array());
  EXPECT_EQ(reply_content(Json::array()), Json::array());
  // As bytes, Z is 0x5A, the underscore is 0x5F and the accented letter begins with 0xC3, which
  // gives the expected order. The letter is also written raw, not as an escape.
  EXPECT_EQ(compact_json(Json{{"b", 1}, {"a", {{"\xc3\xa9", 1}, {"Z", 2}, {"_", 3}}}}),
            "{\"a\":{\"Z\":2,\"_\":3,\"\xc3\xa9\":1},\"b\":1}")
      << "keys in ascending byte order at every level";
}

}  // namespace
}  // namespace kv::ai
