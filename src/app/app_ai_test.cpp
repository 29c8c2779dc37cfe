// AI jobs through the application: Generate and refine against a stand-in Messages API with the
// real test render, the AI step of the frame update, and where results land or why they do not.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ai/ai_test_support.h"
#include "app/ai_setup.h"
#include "app/app_test_support.h"
#include "engine/engine.h"
#include "gpu/gpu.h"
#include "image_ai/local_picture.h"
#include "image_ai/picture_test_support.h"

namespace kv {
namespace {

using namespace testing_support;
using ai::Json;
using ai::testing::FakeMessagesApi;
using ai::testing::message_reply;
using ai::testing::ScriptedReply;
using ai::testing::tool_use_block;

// The pattern changes with position and with t. Generate has to end with this code, so it is the
// answer scripted after kBlack.
const char* kRings =
    "fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {\n"
    "    let r = fract(length(p) * 6.0 - t * 0.7);\n"
    "    return vec4<f32>(hsv2rgb(vec3<f32>(r, 0.7, 0.5 + 0.5 * r)) * color, 1.0);\n"
    "}\n";
// Has the same signature as kRings but returns opaque black for each pixel at each time. What sets
// it apart is the picture it draws, not a missing function.
const char* kBlack =
    "fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {\n"
    "    return vec4<f32>(0.0, 0.0, 0.0, 1.0);\n}\n";

// Packs a shader into one tool call, the form in which the job expects a finished generator. A bpm
// of 0 means no tempo: the refine reply leaves it at 0, and ai_bpm is then expected to be empty.
ScriptedReply submission(std::string name, std::string code, double bpm = 0) {
  return ScriptedReply::json(message_reply(
      Json::array({tool_use_block("toolu", Json{{"name", std::move(name)}, {"code", std::move(code)},
                                                {"param_a", "Speed"}, {"param_b", "Rings"}, {"bpm", bpm}})}),
      "tool_use"));
}

// Builds a finished result by hand, so a test can pass it to land_ai_result without a server or
// worker. The default code is no real shader; the tests that use it look only at names, stored
// text and where the result went.
ai::AiEvent shader_event(std::string name, std::string code = "code") {
  return ai::AiEvent{ai::AiEvent::NewShader{named_shader(std::move(name), std::move(code)), std::nullopt}};
}

// Gives each test a fresh App on a real GPU device, with an in-memory store and a local server in
// place of the public API. Jobs advance only when a test calls step_ai_job, directly or through
// finish_job, so a test can look at the state between steps.
class AppAi : public ::testing::Test {
 protected:
  void SetUp() override {
    device = gpu::create_device();
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests may use device
    // and app without checking them again.
    ASSERT_TRUE(device) << device.error();
    AppContext context;
    context.store = &store;
    context.gpu = &*device;
    context.secrets = std::make_unique<platform::MemorySecretStore>();
    context.settings_backup_dir = scratch / "unreadable";
    // Points the Claude requests at the local server, whose replies are queued by each test and
    // whose received requests can be read back.
    context.messages_api_base = server.endpoint().base_url;
    app = App::create(std::move(context));
    ASSERT_TRUE(app->engine) << app->status;
    // The blanks around the key are deliberate: the generate test checks that the x-api-key header
    // carries it without them.
    app->claude_key = " sk-test-key ";
    app->ai_provider = "claude";
  }

  // Runs the frame update's AI step until the job has ended (at most kv::testing::kPatience).
  void finish_job() {
    // The steady clock keeps the limit right even if the system time is changed during a run.
    const auto deadline = std::chrono::steady_clock::now() + kv::testing::kPatience;
    while (app->ai_job && std::chrono::steady_clock::now() < deadline) {
      // Events are taken in on the test's own thread, as in a frame update. The short sleep
      // between steps leaves the worker time to get on without a busy loop.
      app->step_ai_job();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A fatal assertion leaves only this helper, not the calling test, so after a timeout the
    // caller's own checks still run and may fail too.
    ASSERT_FALSE(app->ai_job) << "the job did not end";
  }

  // Makes the record of a job as if it started now, without a handle and so without a worker. It
  // keeps the layer's id instead of its index, plus the current edit_counter. Made before an edit
  // and landed after it, the record plays a job that was under way during the edit. The layer
  // index must exist.
  AiJob job_for(AiTarget target, std::size_t layer = 0, std::uint64_t column = 0) {
    return AiJob{std::move(target), app->composition.layers[layer].id, column, app->edit_counter, {}};
  }

  FakeMessagesApi server;
  // Holds a failure until SetUp assigns the real device.
  Result<gpu::GpuContext> device = fail(std::string("not made"));
  platform::MemoryKvStore store;
  ScratchDir scratch;
  // Declared last, so it is destroyed first: the App holds pointers to store and device, which
  // must outlive it.
  std::unique_ptr<App> app;
};

// A description typed in the AI bar becomes a playable clip; a refine of that clip then changes
// it in place and keeps the first version.
TEST_F(AppAi, GenerateThenRefineAShaderClip) {
  // Both replies serve the one Generate below. The black generator is answered first and must be
  // turned down after its test render, so that a second request fetches kRings and its tempo of
  // 124.
  server.reply(submission("Ring Pulse", kBlack));
  server.reply(submission("Ring Pulse", kRings, 124));
  app->ai_mode = AiMode::Shader;
  app->ai_description = "  rings that pulse  ";
  app->selection = GridCell{1, 0};  // holds a demo clip: the job takes the next free cell
  ASSERT_TRUE(generate_with_ai(*app));
  EXPECT_EQ(app->ai_status, "Starting...");
  EXPECT_FALSE(generate_with_ai(*app)) << "one job at a time";
  ASSERT_TRUE(app->ai_job);
  const AiJob& job = *app->ai_job;
  EXPECT_EQ(job.layer_id, app->composition.layers[1].id);
  // Copied because job refers into app->ai_job, which is empty once finish_job returns.
  const std::uint64_t column = job.column;
  // The cell is only reserved while the job runs; the clip is put there when the result lands.
  EXPECT_FALSE(app->composition.layers[1].clips[column]);
  finish_job();

  EXPECT_EQ(app->ai_status, "Created \"Ring Pulse\" - click it to play");
  EXPECT_EQ(app->ai_bpm, 124.0f);
  EXPECT_EQ(app->selection, (GridCell{1, column}));
  EXPECT_EQ(app->inspector_tab, InspectorTab::Clip);
  ASSERT_TRUE(app->composition.layers[1].clips[column]);
  const Clip& clip = *app->composition.layers[1].clips[column];
  EXPECT_EQ(clip.name, "Ring Pulse");
  EXPECT_EQ(std::get<CustomShader>(clip.source).code, kRings);
  EXPECT_EQ(std::get<CustomShader>(clip.source).prompt, "rings that pulse");
  // The trimmed description is both the stored prompt and the content of the first message.
  EXPECT_EQ(Json::parse(server.requests().at(0).body).at("messages")[0].at("content"), "rings that pulse");
  EXPECT_EQ(server.requests().at(0).headers.find("x-api-key")->second, "sk-test-key") << "the key is trimmed";

  // Refine: the same cell, updated in place.
  server.reply(submission("Slow Rings", kRings));
  app->selection = GridCell{0, 5};
  refine_with_ai(*app, false, std::get<CustomShader>(clip.source), "   ", AiTarget::change_clip());
  EXPECT_FALSE(app->ai_job) << "a blank change asks nothing";
  // A change job takes its cell from the selection at its start, so the clip's own cell has to be
  // selected again first.
  app->selection = GridCell{1, column};
  refine_with_ai(*app, false, std::get<CustomShader>(clip.source), " slower ", AiTarget::change_clip());
  ASSERT_TRUE(app->ai_job);
  finish_job();
  EXPECT_EQ(app->ai_status, "Updated \"Slow Rings\"");
  // The reply's bpm of 0 brings no tempo, and the 124 of the first job must not linger.
  EXPECT_EQ(app->ai_bpm, std::nullopt);
  const Clip& changed = *app->composition.layers[1].clips[column];
  EXPECT_EQ(changed.name, "Slow Rings");
  const CustomShader& shader = std::get<CustomShader>(changed.source);
  // The new request is trimmed and joined to the old prompt with a semicolon, so the clip keeps
  // the whole history of what was asked.
  EXPECT_EQ(shader.prompt, "rings that pulse; slower");
  ASSERT_TRUE(shader.previous);
  EXPECT_EQ(shader.previous->name, "Ring Pulse");
  // Only one reply was queued for the refine, so the last request is the refine's own. It has to
  // carry the name of the generator being changed.
  const std::string first = Json::parse(server.requests().back().body).at("messages")[0].at("content");
  EXPECT_TRUE(first.starts_with("Here is the current generator \"Ring Pulse\"")) << first;

  // The key went out with every request and nowhere else.
  app->save(store);
  // Searching for the key without its blanks also finds it in the form it was typed, since that
  // contains the same text.
  for (const auto& [key, value] : store.entries()) EXPECT_EQ(value.find("sk-test-key"), std::string::npos) << key;
}

TEST_F(AppAi, GenerateASceneAndAnEffect) {
  // In Scene mode the answer is plain text holding JSON, not a tool call.
  server.reply(ScriptedReply::json(message_reply(Json::array({ai::testing::text_block(
      R"({"name": "Balloons", "background": "sky", "motion": "float", "copies": 5, "parts": [
          {"shape": "circle", "y": 0.05, "r": 0.08, "color": "red"},
          {"shape": "line", "from": [0, -0.03], "to": [0, -0.2], "width": 0.01, "color": "white"}]})")}))));
  app->ai_mode = AiMode::Scene;
  app->ai_description = "red balloons";
  // This cell is free, so the job takes it as it is, unlike the occupied one in the shader test.
  app->selection = GridCell{0, 7};
  ASSERT_TRUE(generate_with_ai(*app));
  finish_job();
  EXPECT_EQ(app->ai_status, "Created \"Balloons\" - click it to play");
  ASSERT_TRUE(app->composition.layers[0].clips[7]);
  // A scene also ends up as a CustomShader. The reply names no parameters, so the label "Size"
  // comes from the application.
  EXPECT_EQ(std::get<CustomShader>(app->composition.layers[0].clips[7]->source).param_b, "Size");

  // An effect defines the function effect and reads the incoming picture through sample0, where a
  // generator defines shade.
  server.reply(ScriptedReply::json(message_reply(
      Json::array({tool_use_block("t", Json{{"name", "Invert"},
                                            {"code", "fn effect(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, "
                                                     "b: f32, color: vec3<f32>) -> vec4<f32> {\n    let c = sample0(uv);\n"
                                                     "    return vec4<f32>(mix(c.rgb, vec3<f32>(1.0) - c.rgb, a), c.a);\n}\n"},
                                            {"param_a", "Amount"}, {"param_b", "-"}, {"bpm", 0}})}),
      "tool_use")));
  app->ai_mode = AiMode::Effect;
  app->ai_effect_target = EffectTarget::MasterOutput;
  app->ai_description = "invert";
  const std::size_t columns = app->composition.columns;
  ASSERT_TRUE(generate_with_ai(*app));
  app->ai_effect_target = EffectTarget::SelectedClip;  // a change of the bar does not move the job
  finish_job();
  EXPECT_EQ(app->ai_status, "Added effect \"Invert\" to the master output");
  ASSERT_FALSE(app->composition.master_effects.empty());
  const Effect& effect = app->composition.master_effects.back();
  // A custom effect still carries an ordinary kind and middle values of 0.5; what marks it as
  // custom is the shader in its custom field.
  EXPECT_EQ(effect.kind, EffectKind::HueShift);
  EXPECT_TRUE(effect.enabled);
  EXPECT_FLOAT_EQ(effect.amount, 0.5f);
  EXPECT_FLOAT_EQ(effect.param, 0.5f);
  EXPECT_FALSE(effect.beat_sync);
  EXPECT_EQ(effect.custom->name, "Invert");
  EXPECT_EQ(app->inspector_tab, InspectorTab::Composition);
  EXPECT_EQ(app->composition.columns, columns) << "effect jobs add no column";
}

// Cancel: the bar says so at once and hears nothing more of the job; the worker sends no
// further request.
TEST_F(AppAi, CancelStopsTheJobWithinOneRequest) {
  // The black reply would normally lead to a second request, for which kRings is waiting. That
  // makes the count of one request at the end proof that the cancel took hold.
  server.reply(submission("Black", kBlack));
  server.reply(submission("Rings", kRings));
  app->ai_mode = AiMode::Shader;
  app->ai_description = "rings";
  ASSERT_TRUE(generate_with_ai(*app));
  // Waits until the worker has really sent its first request, so the cancel strikes in the middle
  // of the job and not before it began.
  ASSERT_TRUE(server.wait_for_requests(1));
  // Cancelling drops the job along with its handle, so the real handle is moved out first to keep
  // the worker's events readable.
  std::optional<ai::AiJobHandle> handle = std::move(app->ai_job->handle);
  // The replacement has a channel of its own but carries the same cancel flag, so cancel_ai_job
  // still reaches the real worker.
  app->ai_job->handle.emplace(ai::AiJobHandle{ai::AiEventChannel::make(1).second, handle->cancel});
  cancel_ai_job(*app);
  EXPECT_EQ(app->ai_status, "Cancelled");
  EXPECT_FALSE(app->ai_job);
  // A step after the cancel must find no job and leave the text alone.
  app->step_ai_job();
  EXPECT_EQ(app->ai_status, "Cancelled");

  // The worker's side, read from the handle kept aside: it ends with "Cancelled".
  std::vector<ai::AiEvent> events = ai::testing::drain(handle->events);
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(std::get<ai::AiEvent::Failed>(events.back().value).text, "Cancelled");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(AppAi, TheAiStepReadsStatusesFailuresAndALostWorker) {
  // The test holds the sending end itself and plays the worker, which fixes exactly which events
  // are waiting at each step.
  auto [sender, receiver] = ai::AiEventChannel::make(ai::kUnboundedEvents);
  record_ai_job(*app, ai::AiJobHandle{std::move(receiver), ai::CancelFlag{}}, AiTarget::new_clip());
  sender.send(ai::AiEvent{ai::AiEvent::Status{"Claude is designing the generator..."}});
  sender.send(ai::AiEvent{ai::AiEvent::Status{"Testing \"X\" on the GPU..."}});
  // One step reads both waiting statuses, so only the later one remains visible.
  app->step_ai_job();
  EXPECT_EQ(app->ai_status, "Testing \"X\" on the GPU...");
  ASSERT_TRUE(app->ai_job);
  sender.send(ai::AiEvent{ai::AiEvent::Failed{"API error 401: invalid x-api-key"}});
  // Sent after the failure that ends the job. It must not replace the error text, although it is
  // already waiting when the step runs.
  sender.send(ai::AiEvent{ai::AiEvent::Status{"after the end"}});
  app->step_ai_job();
  EXPECT_EQ(app->ai_status, "API error 401: invalid x-api-key");
  EXPECT_FALSE(app->ai_job);

  auto [second_sender, second_receiver] = ai::AiEventChannel::make(ai::kUnboundedEvents);
  record_ai_job(*app, ai::AiJobHandle{std::move(second_receiver), ai::CancelFlag{}}, AiTarget::new_clip());
  { ai::AiEventChannel::Sender gone = std::move(second_sender); }
  // The sender was destroyed without a final event, so the channel is closed while the job is
  // still recorded. The step has to treat that as an end, or the bar would stay busy for good.
  app->step_ai_job();
  EXPECT_EQ(app->ai_status, "The AI job stopped unexpectedly.");
  EXPECT_FALSE(app->ai_job);
  // Emptied so that a second report of the same loss would show up.
  app->ai_status.clear();
  app->step_ai_job();
  EXPECT_EQ(app->ai_status, "") << "reported once";
}

TEST_F(AppAi, AJobsCellIsChosenAtItsStart) {
  Composition& show = app->composition;
  const std::size_t columns = show.columns;
  // The sending end is dropped at once. That does no harm here because no step is run; only the
  // recording of the job is looked at.
  auto handle = [] { return ai::AiJobHandle{ai::AiEventChannel::make(1).second, ai::CancelFlag{}}; };

  // A new clip in a full layer adds one column to every layer.
  for (auto& clip : show.layers[0].clips) clip = named_clip("full");
  app->selection = GridCell{0, 2};
  record_ai_job(*app, handle(), AiTarget::new_clip());
  EXPECT_EQ(show.columns, columns + 1);
  // Columns count from 0, so the added column's index equals the old count: with 8 columns, the
  // new clip would go to column 8 of now 9.
  EXPECT_EQ(app->ai_job->column, columns);
  // The layers must stay equally long, so the column is added to each of them and not just to the
  // full one.
  for (const Layer& layer : show.layers) EXPECT_EQ(layer.clips.size(), columns + 1);
  EXPECT_EQ(app->ai_bpm, std::nullopt);
  EXPECT_EQ(app->ai_status, "Starting...");

  // Effect and change jobs take the selected cell itself and add nothing.
  for (const AiTarget& target : {AiTarget::new_effect(EffectTarget::SelectedClip), AiTarget::change_clip(),
                                 AiTarget::change_effect(EffectTarget::MasterOutput, "c")}) {
    // Row 7 lies beyond the last layer, which is how the clamping is tested; column 3 is taken
    // unchanged even though layer 0 is full.
    app->selection = GridCell{7, 3};
    record_ai_job(*app, handle(), target);
    EXPECT_EQ(show.columns, columns + 1);
    EXPECT_EQ(app->ai_job->layer_id, show.layers.back().id) << "the selected layer, clamped to the last";
    EXPECT_EQ(app->ai_job->column, 3u);
  }

  // With no layers at all a layer is added first.
  show.layers.clear();
  app->selection.reset();
  // Even an effect job needs a layer id to record, so an empty set gets a layer; with no selection
  // the column is 0.
  record_ai_job(*app, handle(), AiTarget::new_effect(EffectTarget::SelectedLayer));
  ASSERT_EQ(show.layers.size(), 1u);
  EXPECT_EQ(app->ai_job->layer_id, show.layers[0].id);
  EXPECT_EQ(app->ai_job->column, 0u);
}

TEST_F(AppAi, ResultsLandByTheirTargetOrAreDiscarded) {
  const std::string discarded = "\"Glow\" was discarded: the set changed while it was being made.";
  Composition& show = app->composition;

  // After an undo.
  app->take_undo_snapshot();
  // Recorded before the layer is added, so both the edit and its undo happen while this job is
  // under way.
  AiJob before_undo = job_for(AiTarget::new_clip());
  app->add_layer_within_limits();
  app->push_undo_snapshot();
  app->undo();
  // A copy of the set as the undo left it, to show that landing changes the status text and
  // nothing in the set.
  Composition after_undo = show;
  app->land_ai_result(before_undo, shader_event("Glow"));
  EXPECT_EQ(app->ai_status, discarded);
  EXPECT_EQ(show, after_undo);

  // After the composition was replaced.
  AiJob before_new = job_for(AiTarget::new_effect(EffectTarget::MasterOutput));
  app->set_composition(default_composition(), std::nullopt);
  app->land_ai_result(before_new, shader_event("Glow"));
  EXPECT_EQ(app->ai_status, discarded);
  EXPECT_TRUE(show.master_effects.empty());

  // After its layer was deleted; a clip result names the clip.
  AiJob deleted = job_for(AiTarget::new_clip(), 2);
  app->delete_layer(2);
  app->land_ai_result(deleted, shader_event("Glow"));
  EXPECT_EQ(app->ai_status, discarded);
  // The same record is landed a second time, now with a finished clip that brings a tempo.
  app->land_ai_result(deleted, ai::AiEvent{ai::AiEvent::NewClip{named_clip("Scene"), 90.0f}});
  EXPECT_EQ(app->ai_status, "\"Scene\" was discarded: the set changed while it was being made.");
  EXPECT_EQ(app->ai_bpm, 90.0f) << "the tempo is offered even so";

  // A layer that moved keeps receiving, by its id.
  app->add_layer_within_limits();
  // The record is made after the layer was added, so the move is the only change between start and
  // landing.
  AiJob moved = job_for(AiTarget::new_effect(EffectTarget::SelectedLayer), 0, 4);
  const std::uint64_t id = show.layers[0].id;
  app->move_layer(0, 1);
  app->land_ai_result(moved, shader_event("Glow"));
  ASSERT_EQ(show.layers[1].id, id);
  EXPECT_EQ(app->ai_status, "Added effect \"Glow\" to layer \"" + show.layers[1].name + "\"");
  EXPECT_EQ(show.layers[1].effects.back().custom->name, "Glow");
  // The row is the layer's present position, found by its id, while the column is the one stored
  // at the start: recorded at row 0, column 4, it selects row 1, column 4.
  EXPECT_EQ(app->selection, (GridCell{1, 4}));
  EXPECT_EQ(app->inspector_tab, InspectorTab::Layer);
}

TEST_F(AppAi, ChangesLandOnlyWhereTheyBelong) {
  Composition& show = app->composition;
  // Landing may add clips and effects but no layers here, so this reference stays valid. The cells
  // are indexed afresh at each check.
  Layer& layer = show.layers[0];
  layer.clips[3] = Clip::from_shader(named_shader("Old", "old code"));
  layer.clips[4] = named_clip("Solid");

  // A change of an AI clip: in place, the old version kept.
  app->land_ai_result(job_for(AiTarget::change_clip(), 0, 3), shader_event("New", "new code"));
  EXPECT_EQ(app->ai_status, "Updated \"New\"");
  EXPECT_EQ(layer.clips[3]->name, "New");
  EXPECT_EQ(std::get<CustomShader>(layer.clips[3]->source).previous->code, "old code");

  // The cell now holds another kind of clip: the result is a new clip.
  const AiJob replaced = job_for(AiTarget::change_clip(), 0, 4);
  app->land_ai_result(replaced, shader_event("Other"));
  EXPECT_EQ(app->ai_status, "Created \"Other\" - click it to play");
  // The clip that was put there in the meantime is not overwritten.
  EXPECT_EQ(layer.clips[4]->name, "Solid");

  // A new effect on the selected clip, and on the layer when the cell is empty.
  app->land_ai_result(job_for(AiTarget::new_effect(EffectTarget::SelectedClip), 0, 4), shader_event("Fx"));
  EXPECT_EQ(app->ai_status, "Added effect \"Fx\" to clip \"Solid\"");
  EXPECT_EQ(layer.clips[4]->effects.size(), 1u);
  EXPECT_EQ(app->inspector_tab, InspectorTab::Clip);
  EXPECT_EQ(app->selection, (GridCell{0, 4}));
  // Empties the cell, so the effect has no clip to go to and falls back to the layer.
  layer.clips[6].reset();
  app->land_ai_result(job_for(AiTarget::new_effect(EffectTarget::SelectedClip), 0, 6), shader_event("Fx2"));
  EXPECT_EQ(app->ai_status, "Added effect \"Fx2\" to layer \"" + layer.name + "\"");
  EXPECT_EQ(layer.effects.back().custom->name, "Fx2");

  // A change of an AI effect: in place; once the effect is gone, as a new one.
  const std::string remembered = layer.clips[4]->effects[0].custom->name;
  app->land_ai_result(job_for(AiTarget::change_effect(EffectTarget::SelectedClip, remembered), 0, 4),
                      shader_event("Fx v2", "v2"));
  EXPECT_EQ(app->ai_status, "Updated effect \"Fx v2\"");
  ASSERT_EQ(layer.clips[4]->effects.size(), 1u);
  EXPECT_EQ(layer.clips[4]->effects[0].custom->previous->name, "Fx");
  layer.clips[4]->effects.clear();
  // The named effect no longer exists, so the result is added instead of lost, and the status says
  // "Added" where it said "Updated" before.
  app->land_ai_result(job_for(AiTarget::change_effect(EffectTarget::SelectedClip, "Fx v2"), 0, 4),
                      shader_event("Fx v3", "v3"));
  EXPECT_EQ(app->ai_status, "Added effect \"Fx v3\" to clip \"Solid\"");
}

// A grid that cannot grow has no cell for a new clip: nothing starts, and the bar says why.
TEST_F(AppAi, NoJobStartsWithoutACellForItsResult) {
  Composition& show = app->composition;
  // Adds columns until the limit refuses one, so the test does not depend on the size of the
  // limit.
  while (app->add_column_within_limits()) {
  }
  for (auto& clip : show.layers[0].clips) clip = named_clip("full");
  // Clears what the refused column may have left there, so the text compared below comes from the
  // Generate attempt.
  app->status.clear();
  app->selection = GridCell{0, 0};
  app->ai_mode = AiMode::Shader;
  app->ai_description = "rings";
  EXPECT_FALSE(generate_with_ai(*app));
  EXPECT_FALSE(app->ai_job);
  EXPECT_FALSE(app->ai_status.empty());
  // The reason for the refusal is shown in the AI bar too, with the same text as the general
  // status.
  EXPECT_EQ(app->ai_status, app->status);
}

TEST_F(AppAi, WhoCanWrite) {
  // A key of blanks counts as no key, so neither Generate nor refine may start a job.
  app->claude_key = "   ";
  EXPECT_FALSE(current_ai_provider(*app));
  EXPECT_FALSE(ai_allowed(*app));
  app->ai_description = "rings";
  EXPECT_FALSE(generate_with_ai(*app));
  refine_with_ai(*app, false, named_shader("a", "b"), "slower", AiTarget::change_clip());
  EXPECT_EQ(app->ai_status, kPickShaderModel);
  app->claude_key = "k";
  ASSERT_TRUE(current_ai_provider(*app));
  EXPECT_EQ(current_ai_provider(*app)->key, "k");
  app->ai_provider = "qwen2.5-coder-7b";
  EXPECT_FALSE(current_ai_provider(*app)) << "not installed";
  // Replaces the search for installed models, so the test needs no model file on disk. Only the
  // path is compared.
  app->ai_agents.local.installed_model = [](std::string_view id) -> std::optional<std::filesystem::path> {
    if (id == "qwen2.5-coder-7b") return "/models/qwen.gguf";
    return std::nullopt;
  };
  // Reads the installed state again through the new lookup before the provider is asked for.
  refresh_ai_installed(*app);
  ASSERT_TRUE(current_ai_provider(*app));
  EXPECT_EQ(current_ai_provider(*app)->model_path, "/models/qwen.gguf");
}

// Generate in the Image mode paints through the images endpoint and lands an image clip.
TEST_F(AppAi, PictureModeLandsAnImageClip) {
  // Declared before the server because the request handler holds it by reference and so needs it
  // to outlive the server.
  const std::string png = kv::testing::picture_file_bytes(scratch.path(), "png", 4, 4);
  kv::testing::LocalServer images([&](httplib::Server& s) {
    s.Post("/v1/images/generations", [&](const httplib::Request&, httplib::Response& response) {
      response.set_content(R"({"data":[{"b64_json":")" + kv::testing::base64(png) + R"("}]})", "application/json");
    });
  });
  const std::filesystem::path generated = scratch.path() / "generated";
  // A fixed time in place of the clock makes the file name predictable: 1760000000 and the trimmed
  // prompt give "1760000000-a-lighthouse-at-dusk.png".
  app->image_job_services.output_path = [generated](std::string_view prompt) {
    return generated_image_path_in(generated, prompt, 1760000000);
  };
  app->ai_mode = AiMode::Image;
  app->image_provider = "cloud";
  // The blanks around address and key must be removed before use, or the request would not reach
  // the local server.
  app->image_api_base = " " + images.base() + " ";
  app->image_api_key = "  ";
  app->ai_description = "  a lighthouse at dusk ";
  EXPECT_FALSE(generate_with_ai(*app)) << "no key";
  app->image_api_key = " sk-image ";
  ASSERT_TRUE(generate_with_ai(*app)) << app->ai_status;
  finish_job();
  // The test selects no cell, so it searches the whole grid for the image clip instead of assuming
  // where it landed.
  const Clip* clip = nullptr;
  for (const Layer& layer : app->composition.layers) {
    for (const std::optional<Clip>& cell : layer.clips) {
      if (cell && cell->source.kind() == ClipSource::Kind::Image) clip = &*cell;
    }
  }
  ASSERT_NE(clip, nullptr) << app->ai_status;
  EXPECT_EQ(clip->name, "a lighthouse at dusk");
  ASSERT_EQ(clip->source.kind(), ClipSource::Kind::Image);
  EXPECT_EQ(std::get<ImageFile>(clip->source).path, generated / "1760000000-a-lighthouse-at-dusk.png");
  EXPECT_EQ(app->ai_status.find("sk-image"), std::string::npos);
}

TEST_F(AppAi, WhoCanPaint) {
  EXPECT_EQ(image_provider_label("cloud"), "Image API (cloud)");
  EXPECT_EQ(image_provider_label("sd15-lcm"), "Stable Diffusion 1.5 + LCM (4 steps) (local)");
  // An unknown id is shown as it stands, and an empty one stays empty.
  EXPECT_EQ(image_provider_label("dall-e"), "dall-e");
  EXPECT_EQ(image_provider_label(""), "");

  app->image_provider = "cloud";
  // A key of only blanks and a tab counts as missing.
  app->image_api_key = " \t ";
  EXPECT_FALSE(current_image_provider(*app));
  app->image_api_key = " k ";
  app->image_api_base = " https://images.example.test/ ";
  app->image_api_model = " m ";
  app->image_api_size = "";
  std::optional<ImageProvider> cloud = current_image_provider(*app);
  ASSERT_TRUE(cloud && std::holds_alternative<CloudImageProvider>(*cloud));
  const CloudImageProvider& service = std::get<CloudImageProvider>(*cloud);
  // Only the surrounding blanks go; the closing slash stays part of the address.
  EXPECT_EQ(service.base_url, "https://images.example.test/");
  EXPECT_EQ(service.api_key, "k");
  EXPECT_EQ(service.model, "m");
  // An empty size is passed on as empty and not replaced by a default.
  EXPECT_EQ(service.size, "");

  app->image_provider = "sd15-lcm";
  // A local model cannot paint without its generator program, so a lookup that finds none leaves
  // no provider.
  app->image_job_services.find_generator = [] { return std::optional<std::filesystem::path>(); };
  refresh_ai_installed(*app);
  EXPECT_FALSE(current_image_provider(*app)) << "the generator is missing";
  app->image_provider = "Cloud";
  EXPECT_FALSE(current_image_provider(*app)) << "ids match exactly";
  app->ai_mode = AiMode::Image;
  app->ai_description = "a cat";
  EXPECT_FALSE(generate_with_ai(*app));
  EXPECT_FALSE(app->ai_job);
}

}  // namespace
}  // namespace kv
