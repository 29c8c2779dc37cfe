// The application with a real compositor on llvmpipe: a show goes from a file through edits,
// a save and the settings store into a second run.
#include <gtest/gtest.h>

#include "app/app_test_support.h"
#include "app/change_detection.h"
#include "engine/engine.h"
#include "gpu/gpu.h"

namespace kv {
namespace {

using namespace testing_support;

TEST(AppWithEngine, AShowSurvivesOpenEditSaveAndARestart) {
  Result<gpu::GpuContext> device = gpu::create_device();
  ASSERT_TRUE(device) << device.error();

  ScratchDir scratch;
  platform::MemoryKvStore store;
  auto make_app = [&](std::optional<fs::path> open_path) {
    AppContext context;
    context.store = &store;
    context.gpu = &*device;
    context.secrets = std::make_unique<platform::MemorySecretStore>();
    context.settings_backup_dir = scratch / "unreadable";
    context.open_path = std::move(open_path);
    return App::create(std::move(context));
  };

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

}  // namespace
}  // namespace kv
