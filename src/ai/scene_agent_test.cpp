/*
 * Runs the scene loop from description to shader against scripted replies and checks the result,
 * the number of requests and the status lines. Two tests go through design_scene_cloud to a local
 * fake server, whose queued replies are served in order; the third calls design_scene with a model
 * written in the test. Where a context has a tester, that function takes the place of the GPU
 * render and decides which scenes pass.
 */
#include "ai/scene_agent.h"

#include <gtest/gtest.h>

#include "ai/ai_test_support.h"
#include "ai/fake_messages_api.h"

namespace kv::ai {
namespace {

using testing::FakeMessagesApi;
using testing::message_reply;
using testing::ScriptedReply;
using testing::text_block;

// Three parts and no "copies" field, so the shader draws one figure. The heading checked in the
// first test takes its 3 parts, night and bob from here.
const std::string kCatScene =
    R"({"name": "Cat", "background": "night", "motion": "bob", "parts": [
      {"shape": "ellipse", "role": "body", "x": 0, "y": -0.15, "w": 0.3, "h": 0.2, "color": "#ff8800"},
      {"shape": "circle", "role": "head", "x": 0.15, "y": 0.0, "r": 0.08, "color": "#ff9900"},
      {"shape": "triangle", "role": "ear", "points": [[0.1, 0.05], [0.14, 0.05], [0.12, 0.12]], "color": "#ff9900"}]})";

ScriptedReply text_reply(std::string text) {
  return ScriptedReply::json(message_reply(Json::array({text_block(std::move(text))})));
}

// The model fixes its reply once; the second request holds the first reply and the reason it
// failed, the result is the scene's shader, tested on the real test render.
TEST(SceneAgent, ASecondAttemptThatWorks) {
  FakeMessagesApi server;
  // The array is never closed, so dropping trailing commas does not help and the attempt fails in
  // the parser.
  server.reply(text_reply("Sure! {\"name\": \"Cat\", \"parts\": [}"));
  server.reply(text_reply("```json\n" + kCatScene + "\n```"));
  testing::StatusSink statuses;
  AgentContext context;
  context.events = statuses.sender();

  Result<CustomShader> shader = design_scene_cloud("a cat on a roof", "sk-test-key", server.endpoint(), context);
  ASSERT_TRUE(shader) << shader.error();
  EXPECT_EQ(shader->name, "Cat");
  EXPECT_EQ(shader->prompt, "a cat on a roof");
  EXPECT_EQ(shader->param_a, "Speed");
  EXPECT_TRUE(shader->code.starts_with("// Scene: Cat (3 parts, night background, bob motion)\n"));
  // There is no test line after the first attempt, because its reply never became a shader.
  EXPECT_EQ(statuses.take(), (std::vector<std::string>{"Claude is drawing the scene...",
                                                       "Claude is fixing the scene (attempt 2)...",
                                                       "Testing \"Cat\" on the GPU..."}));

  const std::vector<testing::ReceivedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  const Json second = Json::parse(requests[1].body);
  EXPECT_EQ(second.at("system"), SCENE_SYSTEM_PROMPT);
  const Json& messages = second.at("messages");
  ASSERT_EQ(messages.size(), 3u) << "with the system turn, four";
  EXPECT_EQ(messages[0].at("content"), "Draw: a cat on a roof");
  EXPECT_EQ(messages[1].at("role"), "assistant");
  // The model gets its own words back unchanged, not the part cut out for parsing.
  EXPECT_EQ(messages[1].at("content"), "Sure! {\"name\": \"Cat\", \"parts\": [}");
  const std::string feedback = messages[2].at("content");
  EXPECT_TRUE(feedback.starts_with("JSON did not parse: ")) << feedback;
  EXPECT_TRUE(feedback.ends_with("\n\nReply again with one corrected JSON object only.")) << feedback;
  testing::expect_golden("scene_request_2.txt", testing::request_text(requests[1]));
}

TEST(SceneAgent, EndsOfTheLoop) {
  struct Case {
    const char* what;
    std::vector<ScriptedReply> replies;
    int cancel_at_test = 0;  // the test render that cancels the job (1-based; 0: none)
    // Empty when the job must succeed.
    std::string error;
    // Shows where the loop stopped: 1 when the model itself failed, 3 when all attempts were used.
    std::size_t requests;
    std::vector<std::string> statuses;  // checked when not empty
  };
  // Two parts are enough to pass the parser, so this scene can fail only in the tester, which
  // knows it by its name.
  const std::string flat = R"({"name": "Flat", "parts": [{"shape": "circle", "r": 0.1}, {"shape": "circle", "r": 0.1}]})";
  const std::string give_up =
      "Gave up after 3 attempts without a drawable scene. Try naming one subject, e.g. \"a dog moonwalking\".";
  // The first row fails in three different ways: no brace, no closing brace and a rejected render.
  // In the last row the third reply is never asked for, since the loop sees the cancel flag before
  // attempt 3.
  const Case cases[] = {
      {"three failed attempts", {text_reply("no"), text_reply("{"), text_reply(flat)}, 0, give_up, 3, {}},
      {"two failed tests, then one that passes", {text_reply(flat), text_reply(flat), text_reply(kCatScene)}, 0, "", 3,
       {"Claude is drawing the scene...", "Testing \"Flat\" on the GPU...", "Claude is fixing the scene (attempt 2)...",
        "Testing \"Flat\" on the GPU...", "Claude is fixing the scene (attempt 3)...", "Testing \"Cat\" on the GPU..."}},
      {"a reply of white space", {text_reply(" \n\t ")}, 0, std::string(kNoTextText), 1, {}},
      {"an API error", {ScriptedReply::json(testing::api_error("authentication_error", "invalid x-api-key"), 401)}, 0,
       "API error 401: invalid x-api-key", 1, {}},
      {"a refusal", {ScriptedReply::json(message_reply(Json::array(), "refusal"))}, 0, std::string(kRefusalText), 1, {}},
      {"cancelled while attempt 2 is tested", {text_reply(flat), text_reply(flat), text_reply(kCatScene)}, 2,
       "Cancelled", 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeMessagesApi server;
    for (const ScriptedReply& reply : c.replies) server.reply(reply);
    testing::StatusSink statuses;
    AgentContext context;
    context.events = statuses.sender();
    // Shared, so that copies of the lambda count the same renders.
    auto tests = std::make_shared<int>(0);
    context.tester = [tests, cancel_at = c.cancel_at_test](ShaderKind kind, std::string_view code,
                                                          const CancelFlag& cancel) -> Result<ShaderEval> {
      // The count is raised before comparing, so the first render is 1 and a cancel_at of 0 never
      // matches.
      if (++*tests == cancel_at) cancel.set();
      const bool flat_scene = code.find("// Scene: Flat") != std::string_view::npos;
      // The second number decides here: 0.0 gets the scene rejected and 0.2 lets it through.
      return ShaderEval{0.5f, flat_scene ? 0.0f : 0.2f, 0.0f, 0.0f, kind};
    };
    Result<CustomShader> shader = design_scene_cloud("a cat", "sk-test", server.endpoint(), context);
    testing::expect_outcome(shader, c.error);
    EXPECT_EQ(server.requests().size(), c.requests);
    if (!c.statuses.empty()) {
      EXPECT_EQ(statuses.take(), c.statuses);
    }
  }
}

// The loop does not depend on the cloud: any model behind the interface, with its own label.
TEST(SceneAgent, AnyModelBehindTheInterface) {
  struct Scripted final : SceneModel {
    std::vector<std::vector<Turn>> seen;
    Result<std::string> reply(const std::vector<Turn>& conversation) override {
      // Recorded before the size is tested, so the first call sees 1.
      seen.push_back(conversation);
      return seen.size() == 1 ? std::string("nothing") : kCatScene;
    }
  } model;
  testing::StatusSink statuses;
  AgentContext context;
  context.events = statuses.sender();
  // Passes any scene, so the only failure is the first reply's missing JSON object.
  context.tester = [](ShaderKind kind, std::string_view, const CancelFlag&) -> Result<ShaderEval> {
    return ShaderEval{0.5f, 0.2f, 0.0f, 0.0f, kind};
  };
  Result<CustomShader> shader = design_scene("a cat", model, "Local model", context);
  ASSERT_TRUE(shader) << shader.error();
  ASSERT_EQ(model.seen.size(), 2u);
  // Compared whole, so an extra or missing turn would fail the test.
  EXPECT_EQ(model.seen[1], (std::vector<Turn>{{"system", std::string(SCENE_SYSTEM_PROMPT)},
                                              {"user", "Draw: a cat"},
                                              {"assistant", "nothing"},
                                              {"user", "Reply had no JSON object.\n\nReply again with one corrected JSON object only."}}));
  EXPECT_EQ(statuses.take().front(), "Local model is drawing the scene...");
}

}  // namespace
}  // namespace kv::ai
