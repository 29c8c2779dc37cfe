// The application with a real compositor on llvmpipe: a show goes from a file through edits,
// a save and the settings store into a second run.
#include <gtest/gtest.h>

#include "app/app_test_support.h"
#include "app/change_detection.h"
#include "engine/engine.h"
#include "gpu/gpu.h"
#include "platform/process.h"

#include <thread>

namespace kv {
namespace {

using namespace testing_support;

// The application on the device, its settings in `store`, its secrets in memory.
std::unique_ptr<App> app_on(gpu::GpuContext& device, platform::MemoryKvStore& store, const ScratchDir& scratch,
                            std::optional<fs::path> open_path = std::nullopt) {
  AppContext context;
  context.store = &store;
  context.gpu = &device;
  context.secrets = std::make_unique<platform::MemorySecretStore>();
  context.settings_backup_dir = scratch / "unreadable";
  context.open_path = std::move(open_path);
  return App::create(std::move(context));
}

TEST(AppWithEngine, AShowSurvivesOpenEditSaveAndARestart) {
  Result<gpu::GpuContext> device = gpu::create_device();
  ASSERT_TRUE(device) << device.error();

  ScratchDir scratch;
  platform::MemoryKvStore store;
  auto make_app = [&](std::optional<fs::path> open_path) { return app_on(*device, store, scratch, std::move(open_path)); };

  fs::path path = scratch / "set.kavaleon";
  Composition set = default_composition();
  set.name = "Warehouse";
  set.width = 320;
  set.height = 180;
  write_text_file(path, *set.to_json_pretty());

  std::unique_ptr<App> first = make_app(path);
  ASSERT_TRUE(first->engine) << first->status;
  EXPECT_EQ(first->status, "Opened " + path.string());
  EXPECT_EQ(first->composition.name, "Warehouse");

  // An edit in one frame: an AI shader clip in the next free cell, then a rendered frame.
  first->take_undo_snapshot();
  std::optional<GridCell> slot = first->free_slot();
  ASSERT_TRUE(slot);
  first->place_job_clip(first->composition.layers[slot->layer].id, slot->column, first->edit_counter,
                        Clip::from_shader(named_shader("Rings", "fn shade(uv: vec2f, p: vec2f, t: f32, beat: f32, "
                                                               "a: f32, b: f32, color: vec3f) -> vec3f {"
                                                               " return color * fract(length(p) * 4.0 - t); }")));
  first->composition.bpm = 126;
  first->clock.set_bpm(126);
  first->engine->render_frame(first->composition, {first->clock.now(), first->clock.anchor(), first->clock.bpm()},
                              1.0 / 60.0, {});
  first->push_undo_snapshot();
  EXPECT_EQ(first->undo_stack.size(), 1u);
  EXPECT_TRUE(first->has_unsaved_changes());

  first->save_composition(false);
  EXPECT_EQ(first->status, "Saved " + path.string());
  EXPECT_FALSE(first->has_unsaved_changes());
  first->save(store);
  Composition saved = first->composition;
  first.reset();

  std::unique_ptr<App> second = make_app(std::nullopt);
  ASSERT_TRUE(second->engine);
  EXPECT_EQ(composition_json(second->composition), composition_json(saved));
  EXPECT_FLOAT_EQ(second->clock.bpm(), 126.0f);
  EXPECT_EQ(composition_json(*parse_composition_json(read_text_file(path))), composition_json(saved));
}


// Renders frames until some output pixel is bright, or kv::testing::kPatience passes; returns the
// brightest pixel.
std::array<uint8_t, 4> brightest_after_frames(App& app) {
  std::array<uint8_t, 4> pixel{};
  auto deadline = std::chrono::steady_clock::now() + kv::testing::kPatience;
  while (std::chrono::steady_clock::now() < deadline) {
    app.engine->render_frame(app.composition, {app.clock.now(), app.clock.anchor(), app.clock.bpm()}, 1.0 / 60.0, {});
    auto bytes = gpu::read_texture_rgba8(app.engine->gpu, app.engine->output.texture.get(), kv::testing::kPatience);
    if (!bytes) break;
    for (size_t at = 0; at + 3 < bytes->size(); at += 4) {
      if ((*bytes)[at] + (*bytes)[at + 1] + (*bytes)[at + 2] > pixel[0] + pixel[1] + pixel[2]) {
        std::copy_n(bytes->begin() + static_cast<std::ptrdiff_t>(at), 4, pixel.begin());
      }
    }
    if (pixel[0] + pixel[1] + pixel[2] > 600) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pixel;
}

// The application connects the engine to the video and text sources of their own folders.
TEST(AppWithEngine, VideoAndTextClipsReachTheOutput) {
  Result<gpu::GpuContext> device = gpu::create_device();
  ASSERT_TRUE(device) << device.error();
  ScratchDir scratch;

  fs::path video = scratch / "white.mp4";
  auto made = platform::run_process({"ffmpeg", "-loglevel", "error", "-f", "lavfi", "-i",
                                     "color=c=white:s=64x36:r=25:d=2", "-pix_fmt", "yuv420p", video.string()},
                                    std::chrono::seconds(60));
  ASSERT_TRUE(made && made->exit_code == 0) << (made ? made->stderr_text : made.error());

  TextClip words;
  words.text = "MMMM";
  words.size = 0.9f;
  for (Clip clip : {*Clip::from_path(video), Clip::text(words)}) {
    platform::MemoryKvStore store;
    std::unique_ptr<App> app = app_on(*device, store, scratch);
    ASSERT_TRUE(app->engine);
    Composition set = default_composition();
    set.width = 160;
    set.height = 90;
    set.layers.resize(1);
    set.layers[0].clips.assign(set.columns, std::nullopt);
    set.layers[0].clips[0] = clip;
    app->set_composition(std::move(set), std::nullopt);
    app->composition.layers[0].trigger(0);
    std::array<uint8_t, 4> brightest = brightest_after_frames(*app);
    std::string notices;
    for (const std::string& notice : app->engine->notices) notices += notice + "; ";
    EXPECT_GT(brightest[0] + brightest[1] + brightest[2], 600) << clip.name << " never reached the output: " << notices;
  }
}

// The program asks its engine for every pipeline variant from the start, so that an effect, a
// generator or a blend mode used for the first time later never draws with the general pipeline.
TEST(AppWithEngine, EveryPipelineVariantIsBuiltFromTheStart) {
  Result<gpu::GpuContext> device = gpu::create_device();
  ASSERT_TRUE(device) << device.error();
  ScratchDir scratch;
  platform::MemoryKvStore store;
  std::unique_ptr<App> app = app_on(*device, store, scratch);
  ASSERT_TRUE(app->engine);
  app->composition.width = 160;
  app->composition.height = 90;

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
  do {
    app->engine->render_frame(app->composition, {app->clock.now(), app->clock.anchor(), app->clock.bpm()}, 1.0 / 60.0,
                              {});
    ASSERT_TRUE(gpu::wait_for_submitted_work(*device, std::chrono::seconds(30)));
  } while (!app->engine->pipeline_builds_idle() && std::chrono::steady_clock::now() < deadline);
  for (const PipelineVariant& variant : all_pipeline_variants()) {
    EXPECT_TRUE(app->engine->pipeline_ready(variant)) << pipeline_variant_label(variant);
  }
}

}  // namespace
}  // namespace kv
