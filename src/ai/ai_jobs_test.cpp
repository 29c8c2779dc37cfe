/*
 * Checks AI jobs from the caller's side: each test spawns a job, then reads its events or watches
 * a flag the worker sets. Cloud jobs talk to a fake server with scripted replies, and local jobs
 * call lambdas put into AgentServices, so neither needs a real model. Workers are detached and
 * cannot be joined; the tests wait for the channel to close or poll with a deadline.
 */
#include "ai/ai_jobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ai/ai_test_support.h"
#include "platform/thread.h"
#include "platform/test_wait.h"

namespace kv::ai {
namespace {

using testing::FakeMessagesApi;
using testing::message_reply;
using testing::ScriptedReply;
using testing::tool_use_block;

std::vector<AiEvent> drain(AiJobHandle& handle) { return testing::drain(handle.events); }

// The fixed measurements replace the child test render, so only the scripted reply decides the
// outcome. The server must outlive the job, which knows it only by address.
AgentServices services_for(const FakeMessagesApi& server) {
  AgentServices services;
  services.messages = server.endpoint();
  services.tester = [](ShaderKind kind, std::string_view, const CancelFlag&) -> Result<ShaderEval> {
    return ShaderEval{0.8f, 0.2f, 0.1f, 0.3f, kind};
  };
  return services;
}

// The shader arrives as the input of a tool call, so the stop reason is "tool_use" and not the
// default "end_turn".
ScriptedReply submitted(double bpm) {
  return ScriptedReply::json(message_reply(
      Json::array({tool_use_block("t", Json{{"name", "Pulse"}, {"code", "fn shade() {}"}, {"param_a", "A"},
                                            {"param_b", "B"}, {"bpm", bpm}})}),
      "tool_use"));
}

TEST(AiJobs, TheFinalEventFollowsTheRequest) {
  CustomShader current;
  current.name = "Old";
  current.prompt = "old";
  struct Case {
    const char* what;
    AiShaderJob job;
    bool clip;
  };
  // The kind and the presence of `current` together choose the event: only a generator without a
  // current shader becomes a clip.
  const Case cases[] = {
      {"a new generator is a clip", {"pulse", std::nullopt, ShaderKind::Generator}, true},
      {"a new effect is a shader", {"pulse", std::nullopt, ShaderKind::Effect}, false},
      {"a change of a generator is a shader", {"slower", current, ShaderKind::Generator}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeMessagesApi server;
    // One reply is scripted, so a second request in the same case would get the fake's 500 answer.
    server.reply(submitted(128));
    Result<AiJobHandle> handle = spawn_shader_job(AiProvider::claude("sk-test"), c.job, services_for(server));
    ASSERT_TRUE(handle) << handle.error();
    std::vector<AiEvent> events = drain(*handle);
    // At least one status has to come before the final event.
    ASSERT_GE(events.size(), 2u);
    // Written as i + 1 < size, which cannot wrap below zero as size() - 1 would for an empty list.
    for (std::size_t i = 0; i + 1 < events.size(); ++i) EXPECT_FALSE(events[i].is_final());
    const AiEvent& last = events.back();
    if (c.clip) {
      const auto* clip = std::get_if<AiEvent::NewClip>(&last.value);
      ASSERT_NE(clip, nullptr);
      EXPECT_EQ(clip->clip.name, "Pulse");
      EXPECT_FLOAT_EQ(clip->clip.speed, 1.0f);
      EXPECT_FLOAT_EQ(clip->clip.param_a, 0.5f);
      EXPECT_FLOAT_EQ(clip->clip.param_b, 0.5f);
      EXPECT_EQ(clip->clip.color, (Color{1.0f, 1.0f, 1.0f}));
      EXPECT_TRUE(clip->clip.effects.empty());
      EXPECT_EQ(clip->clip.playback, Playback{});
      EXPECT_EQ(std::get<CustomShader>(clip->clip.source).code, "fn shade() {}");
      // 128 has an exact float value, so plain equality holds after the trip through JSON.
      EXPECT_EQ(clip->bpm, 128.0f);
    } else {
      const auto* shader = std::get_if<AiEvent::NewShader>(&last.value);
      ASSERT_NE(shader, nullptr);
      EXPECT_EQ(shader->shader.name, "Pulse");
      EXPECT_EQ(shader->bpm, 128.0f);
    }
  }
}

TEST(AiJobs, ASceneArrivesAsAClipWithoutTempo) {
  FakeMessagesApi server;
  // Unlike a shader, a scene is read from a text block holding JSON, not from a tool call.
  server.reply(ScriptedReply::json(message_reply(Json::array({testing::text_block(
      R"({"name": "Dots", "parts": [{"shape": "circle", "r": 0.1}, {"shape": "circle", "x": 0.3, "r": 0.1}]})")}))));
  Result<AiJobHandle> handle = spawn_scene_job(AiProvider::claude("sk-test"), "dots", services_for(server));
  ASSERT_TRUE(handle);
  std::vector<AiEvent> events = drain(*handle);
  ASSERT_FALSE(events.empty());
  const auto* clip = std::get_if<AiEvent::NewClip>(&events.back().value);
  ASSERT_NE(clip, nullptr);
  EXPECT_EQ(clip->clip.name, "Dots");
  EXPECT_FALSE(clip->bpm);
}

TEST(AiJobs, LocalJobsGoThroughTheLocalAgentsAndAlwaysEndWithTheirHook) {
  AgentServices services;
  // Without local agents a local provider fails plainly.
  {
    Result<AiJobHandle> handle = spawn_scene_job(AiProvider::local("/models/m.gguf"), "dots", services);
    ASSERT_TRUE(handle);
    std::vector<AiEvent> events = drain(*handle);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<AiEvent::Failed>(events[0].value).text, kNoLocalModels);
  }
  // Shared ownership keeps the counter alive for the detached worker, whose copy of the callbacks
  // may outlast this test body.
  auto after = std::make_shared<std::atomic<int>>(0);
  services.local.after_job = [after] { ++*after; };
  services.local.write_shader = [](const std::filesystem::path& model, const AiShaderJob&, const AgentContext& context)
      -> Result<WrittenShader> {
    EXPECT_EQ(model, "/models/m.gguf");
    // Nobody cancels this job, so the progress call must say to go on; its status is the first of
    // the two events expected below.
    EXPECT_TRUE(local_progress(context, "Local model is designing the generator", 16));
    return fail(std::string("Cancelled"));
  };
  Result<AiJobHandle> handle =
      spawn_shader_job(AiProvider::local("/models/m.gguf"), {"x", std::nullopt, ShaderKind::Generator}, services);
  ASSERT_TRUE(handle);
  std::vector<AiEvent> events = drain(*handle);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(std::get<AiEvent::Status>(events[0].value).text, "Local model is designing the generator... 16 tokens");
  EXPECT_EQ(std::get<AiEvent::Failed>(events[1].value).text, "Cancelled");
  // No extra wait is needed: the hook runs before the final event, which drain has already
  // returned.
  EXPECT_EQ(after->load(), 1) << "a failed local job still lets the model unload";

  CancelFlag flag;
  EXPECT_TRUE(local_keep_going(flag));
  flag.set();
  EXPECT_FALSE(local_keep_going(flag));
}

TEST(AiJobs, ADroppedHandleNeitherBlocksNorStopsTheWorker) {
  AgentServices services;
  auto done = std::make_shared<std::atomic<bool>>(false);
  auto dropped = std::make_shared<std::atomic<bool>>(false);
  // Holds the worker until the handle is gone, so all 10000 sends go to a channel that has lost
  // its receiver. A send that waited for room would get stuck here.
  services.local.design_scene = [dropped](const std::filesystem::path&, std::string_view, const AgentContext& context)
      -> Result<CustomShader> {
    while (!*dropped) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (int i = 0; i < 10000; ++i) context.status("busy");
    return CustomShader{};
  };
  // The hook runs after design_scene returns, so seeing `done` proves that the worker got through
  // every send.
  services.local.after_job = [done] { *done = true; };
  {
    // The inner scope destroys the handle, and its receiver with it, while the worker is still
    // waiting for `dropped`.
    Result<AiJobHandle> handle = spawn_scene_job(AiProvider::local("m"), "x", services);
    ASSERT_TRUE(handle);
  }
  *dropped = true;
  // The deadline turns a stuck worker into a failed expectation instead of a test that hangs.
  const auto deadline = std::chrono::steady_clock::now() + kv::testing::kPatience;
  while (!*done && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(*done);
}

TEST(AiJobs, ARefusedThreadIsAFailureValue) {
  platform::refuse_thread_starts_for_tests(true);
  Result<AiJobHandle> handle = spawn_scene_job(AiProvider::claude("k"), "x", AgentServices{});
  // Switched back before the assertions, because a failing ASSERT leaves the function and later
  // tests would then be refused their threads.
  platform::refuse_thread_starts_for_tests(false);
  ASSERT_FALSE(handle);
  EXPECT_EQ(handle.error(), "failed to spawn AI thread");
}

}  // namespace
}  // namespace kv::ai
