// The clip grid in the real main window on a private X server, driven by a real pointer (XTest):
// a clip dragged onto another cell, "Duplicate to next column" from the cell menu, a layer's
// blend mode and opacity set from its header, then solo and bypass, with the output read back.
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "app/app.h"
#include "app/cell_actions.h"
#include "app/shell_app.h"
#include "app/ui_clip_grid.h"
#include "app/ui_layer_header.h"
#include "app/window_script.h"
#include "app/x_pointer.h"
#include "engine/engine.h"
#include "gpu/gpu.h"
#include "platform/test_dir.h"
#include "platform/test_wait.h"
#include "platform/secret_store.h"
#include "shell/shell.h"
#include "shell/xvfb_fixture.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

constexpr int kScreenWidth = 1600;
constexpr int kScreenHeight = 1000;
constexpr std::uint64_t kFramesPerStep = 3;  // the shell and the toolkit see an event within these
constexpr double kStepPatience = 120.0;      // what one step may wait for
constexpr double kGiveUp = 90.0;             // a step waiting for a picture checks it after this

Clip solid(std::string name, Color color) {
  Clip clip = generator_clip(Generator::Solid);
  clip.name = std::move(name);
  clip.color = color;
  return clip;
}

// A show with clips of every kind that has a thumbnail, and two solid layers playing column 0:
// red at the bottom, green above it.
Composition showcase() {
  Composition c = default_composition();
  for (Layer& layer : c.layers) {
    for (auto& cell : layer.clips) cell.reset();
    layer.blend = BlendMode::Normal;
    layer.opacity = 1.0f;
  }
  c.layers[0].clips[0] = solid("Red", {1, 0, 0});
  c.layers[0].clips[1] = generator_clip(Generator::Gradient);
  c.layers[0].clips[2] = Clip::from_path(fs::path(KAVALEON_SOURCE_DIR) / "docs" / "output-window.png");
  c.layers[0].clips[3] = Clip::from_path(fs::path(KAVALEON_CORPUS_DIR) / "isf" / "Color Test Grid.fs");
  c.layers[1].clips[0] = solid("Green", {0, 1, 0});
  c.layers[1].clips[1] = generator_clip(Generator::Checker);
  c.layers[1].clips[2] = Clip::text(default_text_clip());
  CustomShader rings;
  rings.name = "Rings";
  rings.prompt = "soft rings";
  rings.code =
      "fn shade(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {\n"
      "    let v = sin(length(p) * 18.0 - t * 2.0);\n"
      "    return vec4<f32>(vec3<f32>(0.5 + 0.5 * v) * vec3<f32>(0.9, 0.4, 1.0), 1.0);\n}\n";
  rings.param_a = "-";
  rings.param_b = "-";
  c.layers[1].clips[3] = Clip::from_shader(rings);
  c.layers[2].clips[1] = generator_clip(Generator::Plasma);
  c.layers[2].clips[2] = Clip::from_path("/media/stage/loop.mp4");
  c.layers[2].clips[3] = generator_clip(Generator::Tunnel);
  c.layers[2].clips[3]->color = {0.2f, 0.8f, 1.0f};
  c.trigger_column(0);
  return c;
}

using testing_support::ScriptStep;

class ClipGridWindow : public testing_support::PointerWindowTest {
 protected:
  ClipGridWindow() : PointerWindowTest(kScreenWidth, kScreenHeight) {}
};

TEST_F(ClipGridWindow, DragMenuHeaderSoloAndBypassWithARealPointer) {
  testing_support::XPointer& pointer = *xpointer;

  const kv::testing::ScratchDir scratch("kv_grid_window", "main");
  const fs::path store = scratch / "settings.kv";
  const shell::ShellOptions options = main_window(store, 3000);

  testing_support::WindowScript script(kFramesPerStep, kStepPatience);
  std::size_t undo_before = 0;
  std::vector<std::array<std::uint8_t, 4>> outputs;  // the output's centre after each switch

  auto offset = [](ImVec2 p, float dx, float dy) { return ImVec2(p.x + dx, p.y + dy); };
  auto screen_of = [&](ImVec2 local) { return script.screen_of(local); };
  auto move_to = [&](ImVec2 screen) { pointer.move(screen.x, screen.y); };
  auto cell_centre = [&](App& app, GridCell cell) {
    for (const CellRect& r : app.cell_rects) {
      if (r.cell == cell) return ImVec2((r.left + r.right) * 0.5f, (r.top + r.bottom) * 0.5f);
    }
    ADD_FAILURE() << "no cell " << cell.layer << "," << cell.column << " on screen";
    return ImVec2(0, 0);
  };
  // The layer header sits left of the layer's first cell, one spacing apart.
  auto header_of = [&](App& app, std::size_t layer) {
    for (const CellRect& r : app.cell_rects) {
      if (r.cell == GridCell{layer, 0}) {
        return ui::layer_header_layout(ImVec2(r.left - ui::kGridSpacing - ui::kLayerHeaderWidth, r.top),
                                       app.composition.layers[layer].ab);
      }
    }
    ADD_FAILURE() << "no header of layer " << layer;
    return ui::LayerHeaderLayout{};
  };
  // The centre of entry `index` of the open popup (menu or drop-down list).
  auto popup_entry = [&](int index) -> std::optional<ImVec2> {
    ImGuiContext& g = *GImGui;
    if (g.OpenPopupStack.Size == 0 || g.OpenPopupStack.back().Window == nullptr) return std::nullopt;
    ImGuiWindow* popup = g.OpenPopupStack.back().Window;
    const float line = ImGui::GetTextLineHeight();
    const float y = popup->DC.CursorStartPos.y + static_cast<float>(index) * (line + ui::kGridSpacing) + line * 0.5f;
    return ImVec2(popup->DC.CursorStartPos.x + 30.0f, y);
  };
  auto output_centre = [&](App& app) {
    std::array<std::uint8_t, 4> pixel{};
    auto bytes = gpu::read_texture_rgba8(app.engine->gpu, app.engine->output.texture.get(), kv::testing::kPatience);
    EXPECT_TRUE(bytes) << (bytes ? "" : bytes.error());
    if (!bytes) return pixel;
    const std::size_t i = (static_cast<std::size_t>(app.engine->height / 2) * app.engine->width + app.engine->width / 2) * 4;
    for (int k = 0; k < 4; ++k) pixel[static_cast<std::size_t>(k)] = (*bytes)[i + static_cast<std::size_t>(k)];
    return pixel;
  };
  auto near = [](std::uint8_t value, int expected) { return std::abs(static_cast<int>(value) - expected) <= 24; };
  // A step's `ready`: once `holds` and the output's centre shows red `r` and green `g` (or, after
  // a long wait, whatever it shows, for the checks at the end to report).
  auto shows = [&](int r, int g, std::function<bool(App&)> holds = nullptr) {
    return [&, r, g, holds](App& app) {
      if (script.waited() > kGiveUp) return true;
      if (holds && !holds(app)) return false;
      const std::array<std::uint8_t, 4> centre = output_centre(app);
      return near(centre[0], r) && near(centre[1], g);
    };
  };
  auto thumbnails = [](App& app) {
    std::size_t with_thumbnails = 0;
    for (const Layer& layer : app.composition.layers) {
      for (const auto& clip : layer.clips) {
        if (clip && app.engine->thumbnail(clip_thumbnail_key(*clip), *clip)) ++with_thumbnails;
      }
    }
    return with_thumbnails;
  };
  auto click = [&](std::vector<ScriptStep>& steps, const char* name, std::function<ImVec2(App&)> where, unsigned button = 1) {
    steps.push_back({name, nullptr, [&, where](App& app) { move_to(screen_of(where(app))); }});
    steps.push_back({"press", nullptr, [&, button](App&) { pointer.button(button, true); }});
    steps.push_back({"release", nullptr, [&, button](App&) { pointer.button(button, false); }});
  };

  std::vector<ScriptStep>& steps = script.steps;
  steps.push_back({"the showcase", [&](App& app) { return app.engine && !app.cell_rects.empty(); },
                   [&](App& app) {
                     app.composition = showcase();
                     app.selection = GridCell{0, 0};
                     app.engine->sync_composition(app.composition);
                     move_to(screen_of(ImVec2(700, 560)));  // over the empty part of the grid
                   }});
  // The thumbnails are drawn a few a frame, after the clips' own first frames.
  steps.push_back({"thumbnails", shows(0, 255, [&](App& app) { return thumbnails(app) >= 6; }),
                   [&](App& app) {
                     if (shots) xvfb->screenshot_png((fs::path(shots) / "clip-grid.png").string());
                     EXPECT_GE(thumbnails(app), 6u) << "the generators, the text and the AI clip have thumbnails";
                     undo_before = app.undo_stack.size();
                     outputs.push_back(output_centre(app));  // green over red
                     move_to(screen_of(cell_centre(app, {0, 1})));
                   }});
  // Drag the Gradient of layer 1 onto the empty cell (2, 4).
  steps.push_back({"press on the Gradient", nullptr, [&](App&) { pointer.button(1, true); }});
  steps.push_back({"start the drag", nullptr,
                   [&](App& app) { move_to(offset(screen_of(cell_centre(app, {0, 1})), 12, -4)); }});
  steps.push_back({"drag on", nullptr,
                   [&](App& app) { move_to(offset(screen_of(cell_centre(app, {0, 1})), 40, -20)); }});
  steps.push_back({"over the target", nullptr, [&](App& app) { move_to(screen_of(cell_centre(app, {2, 4}))); }});
  steps.push_back({"release on it", nullptr, [&](App&) { pointer.button(1, false); }});
  steps.push_back({"moved", nullptr, [&](App& app) {
                     const Composition& c = app.composition;
                     EXPECT_FALSE(c.layers[0].clips[1].has_value());
                     ASSERT_TRUE(c.layers[2].clips[4].has_value());
                     EXPECT_EQ(c.layers[2].clips[4]->name, "Gradient");
                     EXPECT_EQ(app.selection, (GridCell{2, 4}));
                     EXPECT_EQ(app.undo_stack.size(), undo_before + 1) << "one undo step";
                   }});
  // Right-click the Checker of layer 2 and copy it over the text clip next to it.
  click(steps, "to the Checker", [&](App& app) { return cell_centre(app, {1, 1}); }, 3);
  steps.push_back({"to Duplicate to next column", [&](App&) { return popup_entry(6).has_value(); },
                   [&](App&) { move_to(screen_of(*popup_entry(6))); }});
  steps.push_back({"press it", nullptr, [&](App&) { pointer.button(1, true); }});
  steps.push_back({"release it", nullptr, [&](App&) { pointer.button(1, false); }});
  steps.push_back({"duplicated", nullptr, [&](App& app) {
                     const Composition& c = app.composition;
                     ASSERT_TRUE(c.layers[1].clips[2].has_value());
                     EXPECT_EQ(*c.layers[1].clips[2], *c.layers[1].clips[1]);
                     EXPECT_EQ(c.layers[1].clips[2]->name, "Checker");
                     EXPECT_EQ(app.selection, (GridCell{2, 4})) << "duplicating keeps the selection";
                     EXPECT_EQ(app.undo_stack.size(), undo_before + 2);
                   }});
  // The green layer's blend drop-down: Add; then its opacity slider in the middle.
  click(steps, "to the blend drop-down", [&](App& app) { return header_of(app, 1).blend.GetCenter(); });
  steps.push_back({"to Add", [&](App&) { return popup_entry(1).has_value(); },
                   [&](App&) { move_to(screen_of(*popup_entry(1))); }});
  steps.push_back({"press Add", nullptr, [&](App&) { pointer.button(1, true); }});
  steps.push_back({"release Add", nullptr, [&](App&) { pointer.button(1, false); }});
  click(steps, "to the opacity slider", [&](App& app) { return header_of(app, 1).opacity.GetCenter(); });
  steps.push_back({"blend and opacity", shows(255, 128), [&](App& app) {
                     const Layer& green = app.composition.layers[1];
                     EXPECT_EQ(green.blend, BlendMode::Add);
                     EXPECT_NEAR(green.opacity, 0.5f, 0.08f);
                     outputs.push_back(output_centre(app));  // red plus half the green
                   }});
  click(steps, "to Solo of the green layer", [&](App& app) { return header_of(app, 1).solo.GetCenter(); });
  steps.push_back({"soloed", shows(0, 128), [&](App& app) {
                     EXPECT_TRUE(app.composition.layers[1].solo);
                     outputs.push_back(output_centre(app));  // half the green alone
                   }});
  click(steps, "to Solo again", [&](App& app) { return header_of(app, 1).solo.GetCenter(); });
  click(steps, "to Bypass of the red layer", [&](App& app) { return header_of(app, 0).bypass.GetCenter(); });
  steps.push_back({"bypassed", shows(0, 128, [](App& app) { return app.composition.layers[0].bypass; }), [&](App& app) {
                     EXPECT_FALSE(app.composition.layers[1].solo);
                     EXPECT_TRUE(app.composition.layers[0].bypass);
                     outputs.push_back(output_centre(app));  // the red layer gone
                     EXPECT_EQ(app.undo_stack.size(), undo_before + 2) << "header edits are no undo steps";
                     if (shots) xvfb->screenshot_png((fs::path(shots) / "clip-grid-after.png").string());
                     script.finished = true;
                   }});

  const Status status = script.run(options, scratch / "aside", "2026-12-26");
  ASSERT_TRUE(status) << status.error();
  ASSERT_TRUE(script.finished) << "the script stopped at step " << script.stopped_at();

  // Green over red; red plus half green (Add at 0.5); half green alone (solo); the same once the
  // red layer is bypassed.
  ASSERT_EQ(outputs.size(), 4u);
  EXPECT_TRUE(near(outputs[0][0], 0) && near(outputs[0][1], 255)) << int(outputs[0][0]) << "," << int(outputs[0][1]);
  EXPECT_TRUE(near(outputs[1][0], 255) && near(outputs[1][1], 128)) << int(outputs[1][0]) << "," << int(outputs[1][1]);
  EXPECT_TRUE(near(outputs[2][0], 0) && near(outputs[2][1], 128)) << int(outputs[2][0]) << "," << int(outputs[2][1]);
  EXPECT_TRUE(near(outputs[3][0], 0) && near(outputs[3][1], 128)) << int(outputs[3][0]) << "," << int(outputs[3][1]);
}

}  // namespace
}  // namespace kv
