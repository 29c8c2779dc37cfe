/*
 * Drives write_shader_cloud against a scripted Messages API server and checks both ends of the
 * conversation: the requests that arrive at the server, and the shader, error and status texts
 * that come out. Replies are queued before the job starts, because the call runs the whole
 * conversation before it returns; the recorded requests are read afterwards. The first test leaves
 * the context's tester unset and so goes through the real test render, while the flow tests plug
 * in a fake that decides by marker words in the code. Those tests share run_flow, which wires
 * server, tester and status sink together.
 */
#include "ai/shader_agent.h"

#include <gtest/gtest.h>

#include <mutex>

#include "ai/ai_test_support.h"
#include "ai/fake_messages_api.h"
#include "ai/shader_check.h"

namespace kv::ai {
namespace {

using testing::FakeMessagesApi;
using testing::message_reply;
using testing::ScriptedReply;
using testing::text_block;
using testing::tool_use_block;

// Has to pass the real render, so it varies over the screen through p and over time through t. The
// two sines sum to -2..2, which the scaling by 0.25 and the offset of 0.5 bring to 0..1 for the
// hue. hsv2rgb is not defined here and has to come from the host prelude.
const char* kPlasma =
    "fn plasma_wave(p: vec2<f32>, t: f32) -> f32 {\n"
    "    return sin(p.x * 9.0 + t) + sin(p.y * 7.0 - t * 1.3);\n"
    "}\n"
    "fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {\n"
    "    let v = plasma_wave(p, t) * 0.25 + 0.5;\n"
    "    return vec4<f32>(hsv2rgb(vec3<f32>(v + a, 0.8, 0.9)) * color, 1.0);\n"
    "}\n";
// Compiles, but its brightness is 0 everywhere, so the verdict is the black one and not the flat
// one, which is checked later.
const char* kBlack =
    "fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {\n"
    "    return vec4<f32>(0.0, 0.0, 0.0, 1.0);\n"
    "}\n";
// The parser can only miss the semicolon when it meets the next token, the closing brace on the
// third line, column 1. The first test relies on that position.
const char* kMissingSemicolon =
    "fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {\n"
    "    return vec4<f32>(1.0)\n"
    "}\n";

// The default tempo of 0 lies outside 20 to 300 and therefore counts as no tempo; a test that
// wants one passes it explicitly.
Json submission(std::string name, std::string code, Json bpm = 0) {
  return Json{{"name", std::move(name)}, {"code", std::move(code)}, {"param_a", "Hue"}, {"param_b", "Warp"},
              {"bpm", std::move(bpm)}};
}

// `calls` is the whole content array, so a reply can mix text with several tool calls.
ScriptedReply tool_reply(Json calls) { return ScriptedReply::json(message_reply(std::move(calls), "tool_use")); }
// A turn without any tool call, which the agent answers with a reminder the first time.
ScriptedReply prose_reply(std::string text) {
  return ScriptedReply::json(message_reply(Json::array({text_block(std::move(text))})));
}

// A tester that needs no GPU: "GOOD" in the code passes, "BLACK" renders black, anything else
// does not compile.
struct FakeTester {
  // Shared so that the function returned by tester() and its copies write to the same list; a test
  // can still read it here after the context that held the function is gone.
  std::shared_ptr<std::vector<std::string>> tested = std::make_shared<std::vector<std::string>>();
  ShaderTester tester() const {
    return [tested = tested](ShaderKind kind, std::string_view code, const CancelFlag&) -> Result<ShaderEval> {
      tested->emplace_back(code);
      // The four measurements clear the limits of both kinds: 0.8 brightness, 0.2 spread and 0.1
      // change for a generator, 0.3 difference from the input for an effect.
      if (code.find("GOOD") != std::string_view::npos) return ShaderEval{0.8f, 0.2f, 0.1f, 0.3f, kind};
      if (code.find("BLACK") != std::string_view::npos) return ShaderEval{0.0f, 0.0f, 0.0f, 0.0f, kind};
      // The text does not begin with "Test render", so the verdict wraps it as a compile failure.
      return fail(std::string("error: expected ';'"));
    };
  }
};

// Spelled out in full, since the wording is part of what the model receives; it is the generator's
// text, an effect gets a different one.
const std::string kBlackFeedback =
    "The shader compiles, but the test render shows a problem: It renders completely black. Make sure it outputs "
    "visible colours.";

// The Messages API's side of a job in its golden form; the compile feedback, whose compiler
// text and line number belong to the compositor module, is checked on its own.
std::string golden_form(std::string body, const std::string& compile_feedback) {
  // dump() yields the feedback as a JSON string, quotes and escaped line breaks included, which is
  // the form it has inside the body. The placeholder brings its own quotes, so the body stays
  // valid JSON. A body without the feedback comes back unchanged.
  const std::string escaped = Json(compile_feedback).dump();
  if (std::size_t at = body.find(escaped); at != std::string::npos) body.replace(at, escaped.size(), "\"<compile feedback>\"");
  return body;
}

// A description becomes an accepted generator after a black candidate and one that does not
// compile, on the real test render; the requests go out byte for byte as the goldens hold them.
TEST(ShaderAgent, AcceptedAfterABlackCandidateAndACompileError) {
  FakeMessagesApi server;
  // The text block ahead of the call checks that prose beside a submission does not count as a
  // missing one.
  server.reply(tool_reply(Json::array({text_block("Here it is."), tool_use_block("toolu_1", submission("Night Plasma", kBlack))})));
  server.reply(tool_reply(Json::array({tool_use_block("toolu_2", submission("Night Plasma", kMissingSemicolon))})));
  server.reply(tool_reply(Json::array({tool_use_block("toolu_3", submission("Night Plasma", kPlasma, 128))})));
  testing::StatusSink statuses;
  AgentContext context;
  // Only the events are set: with no tester in the context, check_shader falls back to the real
  // child render.
  context.events = statuses.sender();

  const AiShaderJob job{"neon plasma for a techno set", std::nullopt, ShaderKind::Generator};
  Result<WrittenShader> written = write_shader_cloud("sk-test-key", job, server.endpoint(), context);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(written->shader.name, "Night Plasma");
  EXPECT_EQ(written->shader.code, kPlasma);
  EXPECT_EQ(written->shader.prompt, "neon plasma for a techno set");
  EXPECT_EQ(written->shader.param_a, "Hue");
  EXPECT_EQ(written->shader.param_b, "Warp");
  ASSERT_TRUE(written->bpm);
  EXPECT_FLOAT_EQ(*written->bpm, 128.0f);

  // The first request is announced as designing and later ones as fixing with their attempt
  // number. A candidate that fails to compile still gets its testing line, because compiling is
  // part of the test render.
  EXPECT_EQ(statuses.take(), (std::vector<std::string>{
                                 "Claude is designing the generator...", "Testing \"Night Plasma\" on the GPU...",
                                 "Claude is fixing the generator (attempt 2)...", "Testing \"Night Plasma\" on the GPU...",
                                 "Claude is fixing the generator (attempt 3)...", "Testing \"Night Plasma\" on the GPU..."}));

  const std::vector<testing::ReceivedRequest> requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  // A request's last message carries the results for the reply just before it, so the verdict on
  // the second candidate is found in the third request.
  const Json third = Json::parse(requests[2].body);
  const Json& results = third.at("messages").back().at("content");
  ASSERT_EQ(results.size(), 1u);
  const std::string feedback = results[0].at("content").get<std::string>();
  const std::string line = std::to_string(custom_code_first_line());
  EXPECT_TRUE(feedback.starts_with("Compile failed. Line numbers count the host prelude; your code starts at line " +
                                   line + ".\n"))
      << feedback;
  EXPECT_NE(feedback.find(":" + std::to_string(custom_code_first_line() + 2) + ":1 error: expected ';'"),
            std::string::npos)
      << "the compiler points into the candidate, at its closing brace: " << feedback;
  EXPECT_EQ(Json::parse(requests[1].body).at("messages").back().at("content")[0].at("content"), kBlackFeedback);
  for (std::size_t i = 0; i < requests.size(); ++i) {
    SCOPED_TRACE(i);
    testing::ReceivedRequest request = requests[i];
    // Has to be compared before golden_form changes the body and with it the size.
    ASSERT_EQ(request.headers.find("Content-Length")->second, std::to_string(request.body.size()));
    request.body = golden_form(request.body, feedback);
    // Only the third body contains the compile feedback, whose length varies with the compiler
    // text and line number. The first two requests keep their exact length in the golden.
    if (i == 2) request.headers.find("Content-Length")->second = "<length>";
    testing::expect_golden("shader_request_" + std::to_string(i + 1) + ".txt", testing::request_text(request));
  }
}

// One scripted conversation with its expected outcome. The tests fill it by position, so the order
// of the members matters.
struct Flow {
  const char* what;
  AiShaderJob job;
  std::vector<ScriptedReply> replies;
  std::string error;  // empty: a shader is accepted
  // The exact number of requests, which also shows that nothing was sent after the job had ended.
  std::size_t requests;
  std::vector<std::string> statuses;  // checked when not empty
};

// Runs the flow's job to its end and leaves all expectations to the caller. Server and tester
// belong to the caller so that their records can be inspected afterwards; `statuses` is
// overwritten with what the job reported.
Result<WrittenShader> run_flow(const Flow& flow, FakeMessagesApi& server, const FakeTester& tester,
                               std::vector<std::string>& statuses) {
  for (const ScriptedReply& reply : flow.replies) server.reply(reply);
  testing::StatusSink sink;
  AgentContext context;
  context.events = sink.sender();
  context.tester = tester.tester();
  Result<WrittenShader> written = write_shader_cloud("sk-test", flow.job, server.endpoint(), context);
  statuses = sink.take();
  return written;
}

TEST(ShaderAgent, ConversationFlows) {
  const AiShaderJob generator{"a tunnel", std::nullopt, ShaderKind::Generator};
  auto good = [](std::string name = "Tunnel") { return submission(std::move(name), "GOOD"); };
  // Well formed and compiling, but judged black, so each such call costs a turn without ending the
  // job.
  auto bad = [] { return submission("Tunnel", "BLACK"); };
  // The limit counts requests, not renders: in the second flow one prose turn and five black
  // candidates make six requests, so five testing lines stand beside "6 attempts". In the two-call
  // flow the first accepted call ends the job, and the black one after it causes no further
  // request. The refusal has empty content, so the stop reason alone has to end the job.
  const Flow flows[] = {
      {"prose twice: one reminder, then the give-up", generator, {prose_reply("Sure!"), prose_reply("Here.")},
       "Claude did not submit a shader.", 2, {}},
      {"a reminder in turn 0 leaves five requests", generator,
       {prose_reply("Sure!"), tool_reply(Json::array({tool_use_block("a", bad())})),
        tool_reply(Json::array({tool_use_block("b", bad())})), tool_reply(Json::array({tool_use_block("c", bad())})),
        tool_reply(Json::array({tool_use_block("d", bad())})), tool_reply(Json::array({tool_use_block("e", bad())}))},
       "Gave up after 6 attempts without a working generator.", 6,
       {"Claude is designing the generator...", "Claude is fixing the generator (attempt 2)...",
        "Testing \"Tunnel\" on the GPU...", "Claude is fixing the generator (attempt 3)...",
        "Testing \"Tunnel\" on the GPU...", "Claude is fixing the generator (attempt 4)...",
        "Testing \"Tunnel\" on the GPU...", "Claude is fixing the generator (attempt 5)...",
        "Testing \"Tunnel\" on the GPU...", "Claude is fixing the generator (attempt 6)...",
        "Testing \"Tunnel\" on the GPU..."}},
      {"the first of two calls passes: nothing is sent back", generator,
       {tool_reply(Json::array({tool_use_block("a", good("First")), tool_use_block("b", bad())}))}, "", 1, {}},
      {"a refusal in turn 3 ends the job at once", generator,
       {tool_reply(Json::array({tool_use_block("a", bad())})), tool_reply(Json::array({tool_use_block("b", bad())})),
        ScriptedReply::json(message_reply(Json::array(), "refusal"))},
       std::string(kRefusalText), 3, {}},
      {"an API error ends the job", generator, {ScriptedReply::json(testing::api_error("overloaded_error", "Overloaded"), 529)},
       "API error 529: Overloaded", 1, {}},
      {"a cut-off reply ends the job", generator,
       {ScriptedReply::json(message_reply(Json::array({text_block("fn shade(")}), "max_tokens"))},
       std::string(kCutOffText), 1, {}},
  };
  for (const Flow& flow : flows) {
    SCOPED_TRACE(flow.what);
    // Fresh for each flow, so that replies left over and requests counted in one cannot reach the
    // next.
    FakeMessagesApi server;
    FakeTester tester;
    std::vector<std::string> statuses;
    Result<WrittenShader> written = run_flow(flow, server, tester, statuses);
    testing::expect_outcome(written, flow.error);
    EXPECT_EQ(server.requests().size(), flow.requests);
    // An empty list means the statuses are not compared, not that none are expected.
    if (!flow.statuses.empty()) {
      EXPECT_EQ(statuses, flow.statuses);
    }
  }
}

TEST(ShaderAgent, ToolCallsWithBadInputAreRejectedWithFeedback) {
  FakeMessagesApi server;
  FakeTester tester;
  Json numeric_label = submission("Tunnel", "GOOD");
  numeric_label["param_b"] = 3;
  Json no_code = submission("Tunnel", "GOOD");
  no_code.erase("code");
  // Without an id the call is still well formed otherwise, so it is rendered, and its result has
  // to carry a null id.
  Json nameless_call = tool_use_block("", submission("Tunnel", "BLACK"));
  nameless_call.erase("id");
  // All six calls of the first reply have to fail, since one accepted shader would end the job
  // before any feedback is sent. The 70000 bytes exceed the limit of 64 * 1024 = 65536 and are
  // refused before the render.
  const Flow flow{"bad inputs, then a good one",
                  {"a tunnel", std::nullopt, ShaderKind::Generator},
                  {tool_reply(Json::array({tool_use_block("a", numeric_label), tool_use_block("b", "just text"),
                                           tool_use_block("c", no_code),
                                           tool_use_block("d", submission("Tunnel", std::string(70000, 'x'))),
                                           nameless_call, Json{{"type", "tool_use"}, {"id", "f"}}})),
                   tool_reply(Json::array({tool_use_block("g", submission("Tunnel", "GOOD"))}))},
                  "",
                  2,
                  {}};
  std::vector<std::string> statuses;
  Result<WrittenShader> written = run_flow(flow, server, tester, statuses);
  ASSERT_TRUE(written) << written.error();
  // Of seven calls only two reach the tester: the one without an id and the good one of the second
  // turn.
  EXPECT_EQ(*tester.tested, (std::vector<std::string>{"BLACK", "GOOD"})) << "only well-formed calls are rendered";

  const Json second = Json::parse(server.requests().at(1).body);
  const Json& results = second.at("messages").back();
  EXPECT_EQ(results.at("role"), "user");
  ASSERT_EQ(results.at("content").size(), 6u) << "one result per call, in call order";
  const std::string invalid = "Invalid input: name, code, param_a and param_b are all required strings.";
  // Pairs of call id and feedback in the order of the calls; the null id belongs to the fifth.
  const std::pair<Json, std::string> expected[] = {
      {"a", invalid}, {"b", invalid}, {"c", invalid},
      {"d", "The code is 70000 bytes long; keep it under 65536 bytes."}, {nullptr, kBlackFeedback}, {"f", invalid}};
  for (std::size_t i = 0; i < 6; ++i) {
    const Json& result = results.at("content")[i];
    EXPECT_EQ(result.at("type"), "tool_result");
    EXPECT_EQ(result.at("tool_use_id"), expected[i].first);
    EXPECT_EQ(result.at("content"), expected[i].second);
    EXPECT_EQ(result.at("is_error"), true);
  }
}

TEST(ShaderAgent, TheSongTempo) {
  // Both ends of the range are included: 20 and 300 pass, 19.5 and 301 do not. The string "120"
  // and the boolean are refused because they are not JSON numbers.
  const std::pair<Json, std::optional<float>> cases[] = {
      {Json(), std::nullopt},   {Json("120"), std::nullopt}, {Json(0), std::nullopt},    {Json(20), 20.0f},
      {Json(300), 300.0f},      {Json(19.5), std::nullopt},  {Json(301), std::nullopt},  {Json(127.6), 127.6f},
      {Json(-120), std::nullopt}, {Json(true), std::nullopt},
  };
  for (const auto& [bpm, expected] : cases) {
    Json input = submission("x", "y");
    // Null stands for a missing key here. It has to be erased, because submission() puts a bpm
    // into every input.
    if (bpm.is_null()) input.erase("bpm");
    else input["bpm"] = bpm;
    EXPECT_EQ(submitted_bpm(input), expected) << bpm.dump();
  }
}

TEST(ShaderAgent, AChangeOfAnEffect) {
  FakeMessagesApi server;
  FakeTester tester;
  CustomShader current;
  current.name = "Wobble";
  current.prompt = "wobbly lines";
  // The blank space around the code is there to be trimmed: the message has to show the function
  // directly between the code fences.
  current.code = "\n  fn effect() GOOD  \n\n";
  // A job that carries a current shader is reported as changing rather than designing.
  const Flow flow{"change",
                  {"slower", current, ShaderKind::Effect},
                  {tool_reply(Json::array({tool_use_block("a", submission("Wobble", "GOOD"))}))},
                  "",
                  1,
                  {"Claude is changing the effect...", "Testing \"Wobble\" on the GPU..."}};
  std::vector<std::string> statuses;
  Result<WrittenShader> written = run_flow(flow, server, tester, statuses);
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(statuses, flow.statuses);
  // The new request is appended to the old description, so the prompt covers both steps.
  EXPECT_EQ(written->shader.prompt, "wobbly lines; slower");
  EXPECT_FALSE(written->shader.previous);

  const Json body = Json::parse(server.requests().at(0).body);
  const std::string first = body.at("messages")[0].at("content");
  EXPECT_TRUE(first.starts_with("Here is the current effect \"Wobble\", originally written for this description: "
                                "\"wobbly lines\"\n\n```wgsl\nfn effect() GOOD\n```\n\nChange it as follows: slower\n\n"))
      << first;
  // The tool text has to name effect(), the entry function of this kind, and not shade().
  EXPECT_EQ(body.at("tools")[0].at("description"),
            "Submit the finished WGSL effect() function. The host compiles it on the GPU and replies with either "
            "success or the compiler errors to fix.");
  EXPECT_NE(body.at("system").get<std::string>().find("sample0"), std::string::npos);
}

TEST(ShaderAgent, ACancelledJobSendsNoFurtherRequest) {
  FakeMessagesApi server;
  AgentContext context;
  // Set before the call, so the flag has to be checked ahead of the first request; no reply is
  // queued, and none should be needed.
  context.cancel.set();
  Result<WrittenShader> written =
      write_shader_cloud("sk-test", {"a tunnel", std::nullopt, ShaderKind::Generator}, server.endpoint(), context);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "Cancelled");
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace kv::ai
