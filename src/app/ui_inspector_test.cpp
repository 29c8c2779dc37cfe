// The inspector drawn in a toolkit context without a window: values from outside their ranges
// are brought into them when their rows are drawn, and clicks on the effect chain's button and
// menu edit the chain at the end of the frame.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <functional>

#include "app/app_test_support.h"
#include "app/ui_inspector.h"
#include "app/ui_test_support.h"
#include "app/ui_widgets.h"
#include "platform/test_dir.h"

namespace kv {
namespace {

using testing_support::HeadlessGui;
using testing_support::TestApp;

class Inspector : public ::testing::Test {
 protected:
  // One frame of the inspector in a window of its own; `before` runs first inside the frame.
  void draw(const std::function<void()>& before = {}) {
    gui.frame([&] {
      ImGui::GetIO().UserData = &probe;
      if (before) before();
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(380, 880));
      ImGui::Begin("inspector");
      ui::inspector_body(*app.app, state);
      ImGui::End();
      ImGui::GetIO().UserData = nullptr;
    });
  }
  // Presses and releases the left button on a probed item.
  void click(const std::string& item) {
    ASSERT_TRUE(probe.items.count(item)) << item << " was not drawn";
    const ImVec2 at = probe.items[item].centre();
    draw([&] {
      ImGui::GetIO().MousePos = at;
      ImGui::GetIO().MouseDown[0] = true;
    });
    draw([&] { ImGui::GetIO().MouseDown[0] = false; });
    draw();  // the toolkit reads the input of a frame in the next one
  }
  Clip& clip(std::size_t layer, std::size_t column) { return *app->composition.layers[layer].clips[column]; }

  HeadlessGui gui{ImVec2(400, 900)};
  TestApp app;
  ui::UiState state;
  ui::ItemProbe probe;
};

TEST_F(Inspector, ValuesOutsideTheRangesAreKeptInsideOnceShown) {
  app->selection = GridCell{0, 0};
  Clip& c = clip(0, 0);
  c.source = Generator::Plasma;
  c.speed = 6.0f;
  c.param_a = 1.5f;
  c.param_b = -2.0f;
  c.playback.mode = LoopMode::every_beats(100);
  draw();
  EXPECT_FLOAT_EQ(c.speed, 4.0f);
  EXPECT_FLOAT_EQ(c.param_a, 1.0f);
  EXPECT_FLOAT_EQ(c.param_b, 0.0f);
  EXPECT_EQ(c.playback.mode, LoopMode::every_beats(64));

  TextClip text;
  text.text = "YOUR TEXT";
  text.size = 0.8f;
  text.outline = 3.0f;
  text.advance = LineAdvance::every_seconds(500.0f);
  c.source = text;
  draw();
  const TextClip& shown = std::get<TextClip>(c.source);
  EXPECT_FLOAT_EQ(shown.size, 0.6f);
  EXPECT_FLOAT_EQ(shown.outline, 1.0f);
  EXPECT_FLOAT_EQ(shown.advance.seconds, 120.0f);
  EXPECT_EQ(c.name, clip(0, 0).name) << "editing a text clip does not rename it";

  app->inspector_tab = InspectorTab::Layer;
  Layer& layer = app->composition.layers[0];
  layer.transition_secs = 12.0f;
  layer.transform.x = 1.5f;
  layer.transform.crop_left = 0.99f;
  layer.transform.scale = 9.0f;
  draw();
  EXPECT_FLOAT_EQ(layer.transition_secs, 5.0f);
  EXPECT_FLOAT_EQ(layer.transform.x, 1.0f);
  EXPECT_FLOAT_EQ(layer.transform.crop_left, 0.95f);
  EXPECT_FLOAT_EQ(layer.transform.scale, 4.0f);

  app->inspector_tab = InspectorTab::Composition;
  app->composition.width = 10;
  app->composition.height = 5000;
  app->composition.master_opacity = 2.0f;
  draw();
  EXPECT_EQ(app->composition.width, 16u);
  EXPECT_EQ(app->composition.height, 4320u);
  EXPECT_FLOAT_EQ(app->composition.master_opacity, 1.0f);
}

TEST_F(Inspector, IsfValuesAreToppedUpAndKeptInRange) {
  const std::filesystem::path dir = kv::testing::fresh_test_dir("kv_inspector_ui", "isf");
  const std::filesystem::path file = dir / "two.fs";
  testing_support::write_text_file(file, R"(/*{"INPUTS": [{"NAME": "level", "TYPE": "float", "MIN": 0, "MAX": 1},
 {"NAME": "tint", "TYPE": "color", "DEFAULT": [0.5, 0.25, 1, 1]}]}*/
void main() { gl_FragColor = vec4(level); })");
  app->selection = GridCell{0, 0};
  clip(0, 0).source = IsfClip{file, {3.0f}};
  draw();
  EXPECT_EQ(std::get<IsfClip>(clip(0, 0).source).values, (std::vector<float>{1.0f, 0.5f, 0.25f, 1.0f, 1.0f}));
  std::filesystem::remove_all(dir);
}

TEST_F(Inspector, AddAndRemoveEffectsByClicking) {
  app->inspector_tab = InspectorTab::Composition;
  app->composition.master_effects.clear();
  draw();
  draw();
  click("master_fx/add_effect");
  draw();  // the menu is placed in its second frame
  draw();
  click("add_effect/Strobe");
  ASSERT_EQ(app->composition.master_effects.size(), 1u);
  EXPECT_EQ(app->composition.master_effects[0].kind, EffectKind::Strobe);
  EXPECT_FLOAT_EQ(app->composition.master_effects[0].amount, 1.0f);
  EXPECT_FLOAT_EQ(app->composition.master_effects[0].param, 0.25f);
  draw();
  click("effect_remove");
  EXPECT_TRUE(app->composition.master_effects.empty());
}

// An AI clip with an AI effect, both with an earlier version: the Reverts step back (the clip's
// name with it), "Edit prompt in AI bar" hands the prompt over, and without a shader model
// nothing can be refined.
TEST_F(Inspector, AiClipAndEffectRevertAndHandOver) {
  CustomShader first;
  first.name = "First";
  first.prompt = "first prompt";
  first.code = "v1";
  first.param_a = "Speed";
  first.param_b = "-";
  CustomShader second = first;
  second.name = "Second";
  second.prompt = "second prompt";
  second.code = "v2";
  second = CustomShader::replace_keeping_previous(second, first);
  app->selection = GridCell{0, 0};
  Clip& ai = clip(0, 0);
  ai = Clip::from_shader(second);
  Effect effect = Effect::of_kind(EffectKind::Blur);
  effect.custom = second;
  effect.amount = 0.7f;
  ai.effects = {effect};
  app->refine_text = "slower";
  draw();
  draw();
  click("clip_edit_prompt");
  EXPECT_EQ(app->ai_description, "second prompt");
  EXPECT_EQ(app->ai_mode, AiMode::Shader);
  EXPECT_TRUE(app->focus_ai_prompt);
  EXPECT_EQ(app->refine_text, "slower") << "Refine stays disabled without a shader model";
  click("effect_revert");
  ASSERT_TRUE(ai.effects[0].custom);
  EXPECT_EQ(ai.effects[0].custom->code, "v1");
  EXPECT_FLOAT_EQ(ai.effects[0].amount, 0.7f);
  click("clip_revert");
  EXPECT_EQ(ai.name, "First");
  EXPECT_EQ(std::get<CustomShader>(ai.source).code, "v1");
  probe.items.clear();
  draw();
  EXPECT_FALSE(probe.items.count("clip_revert")) << "a first version has no Revert";
  EXPECT_FALSE(probe.items.count("effect_revert"));
}

TEST_F(Inspector, NoSelectionAndEmptyCells) {
  app->selection.reset();
  draw();
  EXPECT_FALSE(probe.items.count("speed"));
  app->selection = GridCell{2, 7};  // an empty cell
  draw();
  EXPECT_FALSE(probe.items.count("clip_fx/add_effect")) << "an empty cell has no effect chain";
  app->selection = GridCell{0, 0};
  draw();
  EXPECT_TRUE(probe.items.count("clip_fx/add_effect"));
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// The master chain's first effect carries the "Master effect amount" learn entry on its amount
// slider; the effects of clips and layers carry none.
TEST_F(Inspector, TheFirstMasterEffectsAmountOffersMidiLearn) {
  auto right_click = [&](const std::string& item) {
    ASSERT_TRUE(probe.items.count(item)) << item << " was not drawn";
    const ImVec2 at = probe.items[item].centre();
    draw([&] {
      ImGui::GetIO().MousePos = at;
      ImGui::GetIO().MouseDown[1] = true;
    });
    draw([&] { ImGui::GetIO().MouseDown[1] = false; });
    draw();
  };
  auto open_menu = [&]() -> ImGuiWindow* {
    ImGui::SetCurrentContext(gui.context());
    return GImGui->OpenPopupStack.empty() ? nullptr : GImGui->OpenPopupStack.back().Window;
  };

  app->selection = GridCell{0, 0};
  clip(0, 0).effects = {Effect::of_kind(EffectKind::Invert)};
  app->inspector_tab = InspectorTab::Clip;
  draw();
  draw();
  right_click("effect_amount");
  EXPECT_EQ(open_menu(), nullptr) << "a clip's effect has no learn entry";

  app->composition.master_effects = {Effect::of_kind(EffectKind::Strobe)};
  app->inspector_tab = InspectorTab::Composition;
  draw();
  draw();
  right_click("effect_amount");
  ImGuiWindow* menu = open_menu();
  ASSERT_NE(menu, nullptr) << "no learn menu on the master effect's amount";
  const ImVec2 entry(menu->Pos.x + 30, menu->Pos.y + GImGui->Style.WindowPadding.y + ImGui::GetFontSize() / 2 + 1);
  draw([&] {
    ImGui::GetIO().MousePos = entry;
    ImGui::GetIO().MouseDown[0] = true;
  });
  draw([&] { ImGui::GetIO().MouseDown[0] = false; });
  draw();
  EXPECT_EQ(app->midi_learn, control::Target::unit(control::TargetKind::MasterEffectAmount));
  EXPECT_TRUE(app->show_midi);
}

}  // namespace
}  // namespace kv
