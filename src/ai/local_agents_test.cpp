// The local agents end to end on the tests' tiny random-weight model: its replies are noise, so
// the shader agent feeds back and gives up with its texts, the scene agent likewise, and a
// shader job through the job runner ends with one final event; a cancelled job ends at once.
#include "ai/local_agents.h"

#include <gtest/gtest.h>

#include "ai/ai_test_support.h"
#include "local_ai/tiny_model.h"
#include "platform/test_dir.h"

namespace kv::ai {
namespace {

class LocalAgentsOnATinyModel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Decoding threads wait for each other at every token, which crawls among the other tests of a
    // parallel run: this suite decodes on one CPU.
    ASSERT_EQ(kv::testing::keep_to_cpus(1), 1);
    dir_ = new kv::testing::ScratchDir("local-agents", "tiny");
    model_ = dir_->path() / "tiny.gguf";
    kv::testing::TinyModelShape shape;
    shape.layers = 1;
    shape.embedding = 32;
    shape.heads = 2;
    shape.feed_forward = 64;
    Status written = kv::testing::write_tiny_model(kv::testing::tiny_model_vocabulary(), model_, shape);
    ASSERT_TRUE(written) << written.error();
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static inline kv::testing::ScratchDir* dir_ = nullptr;
  static inline std::filesystem::path model_;
};

TEST_F(LocalAgentsOnATinyModel, NoiseIsRejectedWithTheAgentsTextsAndTheJobsEndCleanly) {
  testing::StatusSink sink;
  AgentContext context;
  context.events = sink.sender();
  AiShaderJob job;
  job.description = "a slow purple tunnel";
  auto shader = write_shader_local(model_, job, context);
  ASSERT_FALSE(shader);
  EXPECT_EQ(shader.error(),
            "Gave up after 3 attempts without a working generator. Try a clearer description, or a bigger model "
            "under Models...");
  const std::vector<std::string> statuses = sink.take();
  ASSERT_FALSE(statuses.empty());
  EXPECT_EQ(statuses.front(), "Loading local model...");
  EXPECT_TRUE(statuses[1].starts_with("Local model is designing the generator... 0 tokens")) << statuses[1];

  auto scene = design_scene_local(model_, "a dog walking", context);
  ASSERT_FALSE(scene);
  EXPECT_EQ(scene.error(),
            "Gave up after 3 attempts without a drawable scene. Try naming one subject, e.g. \"a dog moonwalking\".");

  // Through the job runner, cancelled before it starts: one final event, "Cancelled".
  auto [sender, receiver] = AiEventChannel::make(kUnboundedEvents);
  CancelFlag cancel;
  cancel.set();
  AgentServices services;
  services.local = local_agents();
  run_shader_job(std::move(sender), cancel, AiProvider::local(model_), job, services);
  std::vector<AiEvent> events = testing::drain(receiver);
  ASSERT_FALSE(events.empty());
  ASSERT_TRUE(events.back().is_final());
  ASSERT_TRUE(std::holds_alternative<AiEvent::Failed>(events.back().value));
  EXPECT_EQ(std::get<AiEvent::Failed>(events.back().value).text, "Cancelled");
}

}  // namespace
}  // namespace kv::ai
