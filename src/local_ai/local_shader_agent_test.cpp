// The local shader agent against scripted model replies: the example it starts from, the reply
// format it reads, the feedback it gives, the context-overflow fallbacks and the give-up text.
#include "local_ai/local_shader_agent.h"

#include <gtest/gtest.h>

#include <deque>

namespace kv {
namespace {

// The built-in library's shader entries, in table order.
const std::vector<std::string_view> kShaderNames = {
    "Neon Hex Tunnel", "Ring Tunnel", "Square Warp", "Starfield", "Hypno Spiral", "Kaleido Flower",
    "Grid Pulse", "Triangle Mosaic", "Radar", "Honeycomb", "Liquid Marble", "Aurora", "Lava Blobs",
    "Storm Clouds", "Ocean Dusk", "Beat Rings", "EQ Bars", "Flash Grid", "Pulse Orb", "Oscilloscope",
    "Synthwave", "VHS", "Pixel Rain", "Glitch Blocks", "Bokeh", "Sparkles", "Wormhole", "Cube Tunnel",
    "Light Speed", "Voronoi Cells", "Sacred Geometry", "Truchet Pipes", "Moire", "Iso Cubes", "Fire",
    "Electric", "Caustics", "Smoke", "Ink Drops", "Shockwave", "Laser Show", "Confetti", "Kick Bars",
    "Retro Sun", "Test Card", "Arcade Dots", "Twilight City", "Mountains", "Rainfall", "Nebula",
    "Gradient Waves", "Stargate", "Wire Tunnel", "Speed Lines", "Rotating Squares", "Hex Pulse", "Chevrons",
    "Phyllotaxis", "Op Art", "Plasma Ball", "Jellyfish", "Hearts", "Lava Lamp", "Cell Division",
    "Beat Squares", "Pendulum", "Bounce Ball", "Radial EQ", "Heartbeat", "Copper Bars", "Boing Ball",
    "Underwater", "Desert Dunes", "Night Forest", "Fireflies", "Snow", "Embers", "Swarm", "Bubbles",
    "Soft Blobs", "Color Drift", "Hex Tunnel", "Neon Highway", "Vortex Rings", "Isometric Cubes",
    "Voronoi Shards", "Sacred Rings", "Chevron Flow", "Plasma Veins", "Ink Bloom", "Coral Growth",
    "Kick Burst", "Bar Meter Wave", "Pulse Grid", "Beat Shatter", "CRT Test Card", "Pixel Fire",
    "Vector Grid", "City Skyline", "Desert Sunset", "Rain Window", "Ember Rise", "Gradient Wash",
    "Slow Nebula", "Log Spiral", "Double Helix", "Fibonacci Dots", "Spiral Arms", "Twisted Ribbons", "Moiré",
    "Op Art Checks", "Truchet Tiles", "Star Tiling", "Woven Bands", "Interference", "Circuit Board",
    "Zebra Warp", "Kaleido Lattice", "Diamond Lattice"};

// The cases cover each way to a preset: "SYNTHWAVE" matches an entry name whatever its case,
// "sparkle" matches "Sparkles" once the final "s" is stripped, and "love" or "dark stormy night"
// contain no entry name, so keywords decide them. An added keyword or entry name can change the
// winner for descriptions already listed here.
TEST(LocalShaderAgent, PicksTheExampleByNameThenKeywords) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"a retro synthwave sunset with palm trees", "Synthwave"},
      {"dark stormy night", "Storm Clouds"},
      {"love", "Bokeh"},
      {"a cat dancing in the rain", "Rain Window"},
      {"sparkles", "Sparkles"},
      {"sparkle", "Sparkles"},
      {"a tunnel", "Ring Tunnel"},
      {"blue", "Liquid Marble"},
      {"SYNTHWAVE", "Synthwave"},
  };
  for (const auto& [description, preset] : cases) {
    EXPECT_EQ(pick_example_preset(description, kShaderNames), preset) << description;
  }
  // Every preset names a shader entry.
  for (const ExampleKeywords& record : EXAMPLE_KEYWORDS) {
    // A misspelt preset in the keyword table would still compile, and the picker could then return
    // a name that has no shader behind it.
    EXPECT_NE(std::find(kShaderNames.begin(), kShaderNames.end(), record.preset), kShaderNames.end()) << record.preset;
  }
}

TEST(LocalShaderAgent, ReadsTheReplyFormat) {
  // One reply mixes CRLF and LF line ends, a heading mark, bold marks, a repeated NAME and an
  // empty KNOB_A, so the lookups below share it.
  const std::string reply =
      "Sure!\r\n## BPM: 128 bpm\r\n**NAME:** Neon Rain **\nNAME: Later\nKNOB_A:\nKNOB_B: Glow\n```\nfn shade() {}\n```\n";
  // The marks around the label and the one after the value are dropped, and the earlier line wins
  // over "Later".
  EXPECT_EQ(find_reply_field(reply, "NAME:"), "Neon Rain");
  // The expected text has no carriage return, so the "\r" before the line feed must be trimmed as
  // well.
  EXPECT_EQ(find_reply_field(reply, "BPM:"), "128 bpm");
  EXPECT_EQ(find_reply_field(reply, "KNOB_A:"), std::nullopt);  // the first line decides
  EXPECT_EQ(find_reply_field(reply, "KNOB_B:"), "Glow");
  // Labels are case-sensitive: the lower-case form finds nothing although the reply has two NAME
  // lines.
  EXPECT_EQ(find_reply_field(reply, "name:"), std::nullopt);
  // An empty first value ends the search; it doesn't fall through to "Two".
  EXPECT_EQ(find_reply_field("NAME:\nNAME: Two", "NAME:"), std::nullopt);

  // A fence without a language tag counts too, and the closing fence isn't part of the code.
  EXPECT_EQ(extract_reply_code(reply), "fn shade() {}");
  EXPECT_EQ(extract_reply_code("```wgsl\n  fn shade() {}\n"), "fn shade() {}");  // unclosed: to the end
  EXPECT_EQ(extract_reply_code("no fence"), std::nullopt);
  EXPECT_EQ(extract_reply_code("```wgsl"), std::nullopt);
  EXPECT_EQ(extract_reply_code("```wgsl\n   \n```"), std::nullopt);

  // Both limits are inclusive: 20 and 300 pass, 300.5 doesn't. A sign and an exponent are
  // accepted, so "+1.2e2" reads as 120. "nan" needs its own case because every ordered comparison
  // with it is false, so a check for "below 20 or above 300" alone would let it through.
  const std::vector<std::pair<std::string, std::optional<float>>> tempos = {
      {"128 bpm", 128.0f}, {"0", std::nullopt}, {"20", 20.0f}, {"300", 300.0f}, {"300.5", std::nullopt},
      {"fast", std::nullopt}, {"", std::nullopt}, {"+1.2e2", 120.0f}, {"nan", std::nullopt}, {"inf", std::nullopt}};
  for (const auto& [text, tempo] : tempos) EXPECT_EQ(parse_reply_bpm(text), tempo) << text;
}

// A model that answers from a script and records what it was asked.
struct ScriptedModel {
  // Each generate call takes one entry from the front, so a script needs at least as many replies
  // as the loop makes calls; front() on an empty deque is undefined.
  std::deque<Result<std::string>> replies;
  std::vector<std::vector<ChatMessage>> asked;
  std::vector<std::string> labels;
  std::vector<std::string> statuses;
  // Taken only when the loop calls check, so a reply turned down before that uses none. An empty
  // optional accepts the code, a text rejects it.
  std::deque<std::optional<std::string>> verdicts;

  // The hooks capture this object's address, so the model must stay alive and in place while they
  // are in use.
  LocalShaderHooks hooks() {
    LocalShaderHooks h;
    h.generate = [this](std::span<const ChatMessage> turns, size_t max_tokens, const std::string& label) {
      // The number is written out instead of using kLocalShaderTokens, so changing the constant
      // shows up here.
      EXPECT_EQ(max_tokens, 1400u);
      // The span only views the caller's messages, so they are copied to be compared after the
      // run.
      asked.emplace_back(turns.begin(), turns.end());
      labels.push_back(label);
      // Copied before pop_front, which destroys the element that front() refers to.
      Result<std::string> reply = replies.front();
      replies.pop_front();
      return reply;
    };
    h.check = [this](const std::string&) {
      auto verdict = verdicts.front();
      verdicts.pop_front();
      return verdict;
    };
    h.status = [this](const std::string& text) { statuses.push_back(text); };
    return h;
  }
};

// The values follow the field order of LocalShaderTask; all six are strings, so a swapped pair
// would still compile. The first and the plain request differ so that the overflow test can tell
// which one was sent.
LocalShaderTask generator_task() {
  return {"SYSTEM", "draw rain\n\nHere is an example...", "draw rain", "generator", "shade", "designing"};
}

// Passes the format checks: it has a fence and defines shade. Its "BPM: 0" lies below the range of
// 20 to 300 and so stands for no tempo.
const std::string kGoodReply = "NAME: Rain\nBPM: 0\nKNOB_A: Drops\nKNOB_B: Wind\n```wgsl\nfn shade() -> f32 { return 1.0; }\n```";

// Three attempts fail or pass at different stages: the first reply has no fence, the second has
// code without shade, and the third reaches the check and is accepted.
TEST(LocalShaderAgent, FeedbackThenAcceptance) {
  ScriptedModel model;
  model.replies = {std::string("I cannot write code."), std::string("```wgsl\nfn main() {}\n```"), kGoodReply};
  // One verdict is enough, because the first two replies are turned down before the check runs.
  model.verdicts = {std::nullopt};
  auto result = run_local_shader_attempts(generator_task(), model.hooks());
  ASSERT_TRUE(result) << result.error();
  EXPECT_EQ(result->name, "Rain");
  EXPECT_EQ(result->knob_a, "Drops");
  EXPECT_EQ(result->code, "fn shade() -> f32 { return 1.0; }");
  EXPECT_EQ(result->bpm, std::nullopt);
  EXPECT_EQ(model.labels, (std::vector<std::string>{"Local model is designing the generator",
                                                    "Local model is fixing the generator (attempt 2)",
                                                    "Local model is fixing the generator (attempt 3)"}));
  // The loading text appears once for the whole run, and the testing text only for the reply that
  // reached the check.
  EXPECT_EQ(model.statuses, (std::vector<std::string>{"Loading local model...", "Testing \"Rain\" on the GPU..."}));
  // Four turns: the request is at index 1, the failed reply at 2 and the feedback at 3. The
  // assertion stops the test before the indexing below could run past the end.
  ASSERT_EQ(model.asked[1].size(), 4u);
  EXPECT_EQ(model.asked[1][2].content, "I cannot write code.");
  EXPECT_EQ(model.asked[1][3].content,
            "Your reply had no ```wgsl code block.\n\nFix it and reply again in the required format.");
  // Only the latest exchange is carried.
  ASSERT_EQ(model.asked[2].size(), 4u);
  EXPECT_EQ(model.asked[2][3].content, "The code block must define shade(...).\n\nFix it and reply again in the required format.");
}

// Rejections use up the attempts and end in a general text without the last verdict, while a model
// error ends the run on the first call with its own text.
TEST(LocalShaderAgent, GivesUpAfterThreeRejectionsAndEndsAtOnceOnModelErrors) {
  ScriptedModel model;
  model.replies = {kGoodReply, kGoodReply, kGoodReply};
  model.verdicts = {std::string("The shader renders black."), std::string("Flat."), std::string("Static.")};
  auto result = run_local_shader_attempts(generator_task(), model.hooks());
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "Gave up after 3 attempts without a working generator. Try a clearer description, or a bigger model "
            "under Models...");
  // The third request carries the second verdict; "Static." is never sent, since no attempt
  // follows it.
  EXPECT_EQ(model.asked[2][3].content, "Flat.\n\nFix it and reply again in the required format.");

  ScriptedModel cancelled;
  // Only one reply is scripted, so the run must not ask again after the error.
  cancelled.replies = {std::unexpected(std::string("Cancelled"))};
  auto stopped = run_local_shader_attempts(generator_task(), cancelled.hooks());
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), "Cancelled");
  EXPECT_EQ(cancelled.asked.size(), 1u);
}

// An overflow repeats the same attempt with less text instead of using up a new one. Attempt 2
// shrinks from four turns to two, then swaps the first request for the plain one, which makes four
// calls in two attempts.
TEST(LocalShaderAgent, ContextOverflowDropsTheLastExchangeThenTheExample) {
  // Errors are plain strings, so this exact text is what sets an overflow apart from an error such
  // as "Cancelled", which ends the run.
  const auto overflow = std::unexpected(std::string(kContextOverflow));
  ScriptedModel model;
  // Attempt 1: no code. Attempt 2 overflows with four turns, then with two (example still in),
  // then succeeds on the plain request.
  model.replies = {std::string("no code"), overflow, overflow, kGoodReply};
  model.verdicts = {std::nullopt};
  auto result = run_local_shader_attempts(generator_task(), model.hooks());
  ASSERT_TRUE(result) << result.error();
  ASSERT_EQ(model.asked.size(), 4u);
  EXPECT_EQ(model.asked[1].size(), 4u);
  EXPECT_EQ(model.asked[2].size(), 2u);
  // The failed reply and its feedback are gone, but the request with the example is still sent
  // whole.
  EXPECT_EQ(model.asked[2][1].content, generator_task().first_request);
  EXPECT_EQ(model.asked[3].size(), 2u);
  EXPECT_EQ(model.asked[3][1].content, "draw rain");

  // A change request's first request is already plain: an overflow on the first attempt ends it.
  LocalShaderTask change = generator_task();
  // With both requests equal and no exchange to drop yet, there is nothing shorter to send, so the
  // overflow itself becomes the result.
  change.first_request = change.plain_request = "Change the shader...";
  ScriptedModel plain;
  plain.replies = {overflow};
  auto ended = run_local_shader_attempts(change, plain.hooks());
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), kContextOverflow);
  EXPECT_EQ(plain.asked.size(), 1u);
}

}  // namespace
}  // namespace kv
