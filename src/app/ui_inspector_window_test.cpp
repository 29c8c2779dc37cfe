// The inspector in the real main window on a private X server, driven by the pointer: select a
// clip, add an effect, change the clip's speed, a knob and the effect's amount, move the layer,
// change the output size; the output picture and the composition follow, and undo brings each
// back. Typing a text clip's text is one undo step, and a tall output leaves the inspector its
// room. With KAVALEON_SCREENSHOT_DIR set it also keeps pictures of the inspector's tabs (the clip
// tab with an AI effect whose row shows every button).
#include <SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include "app/app.h"
#include "app/sdl_test_input.h"
#include "app/shell_app.h"
#include "app/ui_widgets.h"
#include "app/window_script.h"
#include "engine/engine.h"
#include "gpu/gpu.h"
#include "platform/secret_store.h"
#include "platform/test_dir.h"
#include "platform/test_wait.h"
#include "shell/shell.h"
#include "shell/xvfb_fixture.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
constexpr int kScreenWidth = 1600;
constexpr int kScreenHeight = 1000;
// Must stay above kGiveUp: a step whose state never comes runs its checks after 90 s and fails
// with their messages, before the frame hook closes the window at 120 s. A click that never finds
// its spot ends only at this limit, because no step runs while one is waiting.
constexpr double kStepPatience = 120.0;  // what one step may wait for
constexpr double kGiveUp = 90.0;         // a step waiting for its state goes on after this, and its checks fail
using testing_support::click_at;
using testing_support::push_key;
using testing_support::push_text;
using testing_support::run_next_step;
using testing_support::Step;
using testing_support::window_titled;

// What the "output" texture shows: mean brightness, share of colourful pixels, share of red ones.
struct OutputLook {
  // Mean over the pixels, from 0 for black to 1 for white; the two shares below also run from 0 to
  // 1.
  double luma = 0;
  double colourful = 0;
  double red = 0;
  uint32_t width = 0;
};

// Reads the engine's output texture back and averages over its pixels. Gives nullopt when the read
// fails or brings no bytes, which also keeps the divisions by the pixel count away from zero.
std::optional<OutputLook> look_at_output(const Engine& engine) {
  Result<std::vector<uint8_t>> pixels =
      gpu::read_texture_rgba8(engine.gpu, engine.output.texture.get(), kv::testing::kPatience);
  if (!pixels || pixels->empty()) return std::nullopt;
  OutputLook look;
  look.width = engine.output.width;
  const size_t count = pixels->size() / 4;
  // Four bytes make a pixel; the fourth, alpha, is not looked at.
  for (size_t i = 0; i < pixels->size(); i += 4) {
    const int r = (*pixels)[i], g = (*pixels)[i + 1], b = (*pixels)[i + 2];
    // The weights add up to 1, so a white pixel gives 1.0 and a pure red one 0.299.
    look.luma += (0.299 * r + 0.587 * g + 0.114 * b) / 255.0;
    // The spread between the strongest and the weakest channel tells colour from grey: (255, 0, 0)
    // has a spread of 255 and counts, (128, 128, 128) has 0 and does not.
    look.colourful += std::max({r, g, b}) - std::min({r, g, b}) > 60 ? 1 : 0;
    // Needs a strong red and two weak channels, so white, with all three at 255, does not count as
    // red.
    look.red += r > 200 && g < 60 && b < 60 ? 1 : 0;
  }
  look.luma /= static_cast<double>(count);
  look.colourful /= static_cast<double>(count);
  look.red /= static_cast<double>(count);
  return look;
}

// Layer 0 (bottom): solid red. Layer 1 (top): a gradient, the clip the test edits.
Composition test_show() {
  // Only the layers and the master effects are replaced. The output size stays the default one,
  // and the undo check further down relies on it being 1280 wide.
  Composition show = default_composition();
  show.layers.clear();
  add_layer(show);
  add_layer(show);
  Clip red;
  red.name = "Red";
  red.source = Generator::Solid;
  red.color = {1.0f, 0.0f, 0.0f};
  show.layers[0].clips[0] = red;
  Clip gradient;
  gradient.name = "Gradient";
  gradient.source = Generator::Gradient;
  gradient.param_a = 0.5f;
  // Starts at the end opposite to the one the script clicks: at 0 the gradient is colourful, at 1
  // it is white.
  gradient.param_b = 0.0f;
  show.layers[1].clips[0] = gradient;
  // With no master effect, the brightness and colour checks depend only on the clips and on the
  // effects the script adds to them.
  show.master_effects.clear();
  // Starts column 0 on both layers, so the red clip is already playing underneath and shows as
  // soon as its layer comes out on top.
  for (Layer& layer : show.layers) layer.trigger(0);
  return show;
}

constexpr const char* kLongEffectName = "Neon Kaleidoscopic Chromatic Aberration Feedback Tunnel Warp";

// An AI effect with an earlier version, so that its row shows every button, and a name too long
// for the row.
Effect long_named_ai_effect() {
  CustomShader older;
  older.name = "Tunnel Warp";
  older.prompt = "a tunnel warp";
  older.code =
      "fn effect(uv: vec2<f32>, p: vec2<f32>, t: f32, beat: f32, a: f32, b: f32, color: vec3<f32>) -> vec4<f32> {\n"
      "    return sample0(uv);\n}\n";
  older.param_a = "Amount";
  older.param_b = "-";
  // Copies the code along with the rest, so the two versions differ only in name, prompt and
  // parameter labels.
  CustomShader shader = older;
  shader.name = kLongEffectName;
  shader.prompt = "a kaleidoscopic chromatic aberration feedback tunnel";
  shader.param_a = "Strength of the chromatic aberration effect applied";
  shader.param_b = "Speed";
  // Set from the untouched older version, which has no earlier version of its own, so the chain is
  // one step deep. This is what gives the row its Revert button.
  shader.previous = older;
  Effect effect = Effect::of_kind(EffectKind::HueShift);
  effect.custom = shader;
  return effect;
}

// Whether the text clip's font list (the system fonts, once read) was drawn in this frame.
bool font_list_shown() {
  // The toolkit keeps windows in this list after they stop being drawn, so Active has to be
  // checked too. The name is searched for a part because a child window's full name also carries
  // its parent's name and an id.
  for (const ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
    if (window->Active && std::string_view(window->Name).find("text_font_list") != std::string_view::npos) return true;
  }
  return false;
}

class InspectorWindow : public testing_support::XvfbWindowTest {
 protected:
  InspectorWindow() : XvfbWindowTest(kScreenWidth, kScreenHeight) {}
};

// The frame hook near the end drives everything. In each frame it first serves a waiting click,
// then runs the next step if no click is pending and that step's condition holds. A step checks
// what the previous one caused and then usually asks for the next click, so the order of the steps
// is part of the test.
TEST_F(InspectorWindow, EditsReachTheOutputAndUndoBringsThemBackUnderXvfb) {
  const fs::path dir = kv::testing::fresh_test_dir("kv_inspector_window", "edits");
  const shell::ShellOptions options = main_window(dir / "settings.kv", 4000);

  // The toolkit's UserData points at this local while the window runs, so the hook clears that
  // pointer before it closes the window.
  ui::ItemProbe probe;
  std::map<std::string, ui::ItemProbe::Rect, std::less<>> drawn_before;  // the items of the frame before
  SDL_Window* window = nullptr;
  // Restarted by the hook each time a step has run, so the time waited includes the click which
  // that step asked for.
  auto step_start = std::chrono::steady_clock::now();
  auto waited = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - step_start).count(); };
  bool finished = false;
  // A step's `ready`: once the state the step checks holds (or, after a long wait, at once, so
  // that its checks say what is wrong).
  auto when = [&](std::function<bool(App&)> holds) {
    // The condition is copied into the returned function, since the parameter is gone by the time
    // the step is tried. The long wait is tested first, so after 90 s the condition is no longer
    // evaluated.
    return [&, holds](App& app) { return waited() > kGiveUp || holds(app); };
  };
  // An item drawn in this frame where it was in the frame before: a popup's first frame lays its
  // items out before the popup is placed.
  auto shown = [&](const std::string& item) {
    const auto now = probe.items.find(item);
    const auto before = drawn_before.find(item);
    // Missing in either frame means not in place yet, which covers an item that has just appeared.
    if (now == probe.items.end() || before == drawn_before.end()) return false;
    const ui::ItemProbe::Rect& a = now->second;
    const ui::ItemProbe::Rect& b = before->second;
    // Exact comparison is intended: an item moved by even a fraction is still settling, and its
    // centre would soon be out of date.
    return a.min.x == b.min.x && a.min.y == b.min.y && a.max.x == b.max.x && a.max.y == b.max.y;
  };
  // A click on the spot `aim` finds in the frame (none: not in place yet). The pointer moves
  // there, and the button goes down once the toolkit sees the pointer on the spot: the layout
  // settles over a few frames after an edit, and a loaded machine's X server may take a few
  // frames to move the pointer. The script waits meanwhile.
  std::function<std::optional<ImVec2>(App&)> aim;
  std::string aimed_at;  // what the waiting click is for
  auto press = [&](std::string what, std::function<std::optional<ImVec2>(App&)> spot) {
    // Only notes the request. The hook moves the pointer and presses in this or a later frame, and
    // no further step runs until then.
    aimed_at = std::move(what);
    aim = std::move(spot);
  };
  // The centre of an item, once it is in place.
  auto click = [&](const std::string& item) {
    // Returns a step's action. It can stand in the table as it is, or be called at once with the
    // app inside a longer action, as in click("tab/Layer")(app). The name is copied because the
    // action runs long after this call.
    return [&, item](App&) {
      press(item, [&, item](App&) -> std::optional<ImVec2> {
        if (!shown(item)) return std::nullopt;
        return probe.items[item].centre();
      });
    };
  };
  // A slider clicked near one of its ends.
  auto click_slider = [&](const std::string& item, bool right) {
    return [&, item, right](App&) {
      press(item, [&, item, right](App&) -> std::optional<ImVec2> {
        if (!shown(item)) return std::nullopt;
        const ui::ItemProbe::Rect r = probe.items[item];
        // Two points inside the edge still hit the item, yet close enough to the end to give the
        // extreme value: the left end of the speed slider gives exactly 0 and the right end of
        // knob_b exactly 1, which the next steps compare with ==.
        return ImVec2(right ? r.max.x - 2.0f : r.min.x + 2.0f, r.centre().y);
      });
    };
  };
  // A picture that cannot be read counts as all zeros. The engine is dereferenced without a test,
  // which holds because the hook runs steps only once there is an engine.
  auto output = [](App& app) { return look_at_output(*app.engine).value_or(OutputLook{}); };
  auto shot = [&](const char* name) {
    if (shots) xvfb->screenshot_png((fs::path(shots) / name).string());
  };
  // Searches column 0 of every layer by name, because moving the layer changes the clip's index
  // from 1 to 0 and undo changes it back.
  auto gradient = [&](App& app) -> Clip& {
    for (Layer& layer : app.composition.layers) {
      if (layer.clips[0] && layer.clips[0]->name == "Gradient") return *layer.clips[0];
    }
    // Stands in when no clip has the name, so that a condition tried in such a frame reads a clip
    // without effects instead of a dangling reference.
    static Clip none;
    return none;
  };
  OutputLook first;
  auto effects = [&](App& app) { return gradient(app).effects.size(); };
  // Null for a layer that does not exist and for an empty cell. Only the layer is checked, so the
  // column must be one the grid has.
  auto clip_at = [](App& app, std::size_t layer, std::size_t column) -> const Clip* {
    if (layer >= app.composition.layers.size()) return nullptr;
    const auto& cell = app.composition.layers[layer].clips[column];
    return cell ? &*cell : nullptr;
  };
  auto named = [&](App& app, std::size_t layer, const char* name) {
    const Clip* clip = clip_at(app, layer, 0);
    return clip != nullptr && clip->name == name;
  };

  // The undo counts follow from this order. Adding Invert makes the stack 1 high and moving the
  // layer makes it 2, although three sliders were set in between. The first undo therefore takes
  // back the move together with the later size change, and the second takes back the effect
  // together with the speed and the knob.
  std::vector<Step> steps = {
      {"the show is drawn", when([&](App& app) { return !app.cell_rects.empty() && output(app).colourful > 0.5; }),
       [&](App& app) {
         ASSERT_TRUE(app.engine);
         first = output(app);
         EXPECT_GT(first.colourful, 0.5) << "the gradient on top fills the output";
         ASSERT_FALSE(app.cell_rects.empty());
       }},
      {"select the gradient", nullptr,
       [&](App&) {
         press("the gradient's cell", [](App& app) -> std::optional<ImVec2> {
           for (const CellRect& rect : app.cell_rects) {
             // Cells are given as layer, then column, so this is the top layer's first clip. The
             // click goes to the middle of its rectangle.
             if (rect.cell == GridCell{1, 0}) return ImVec2((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
           }
           return std::nullopt;
         });
       }},
      {"open the effect menu",
       when([&](App& app) { return app.selection == GridCell{1, 0} && shown("clip_fx/add_effect"); }),
       [&](App& app) {
         // Stops the script here if the step was reached by the long wait instead of by the
         // selection: the clicks that follow would edit the wrong clip.
         ASSERT_EQ(app.selection, (GridCell{1, 0}));
         click("clip_fx/add_effect")(app);
       }},
      {"add Invert", when([&](App&) { return shown("add_effect/Invert"); }), click("add_effect/Invert")},
      {"the picture is inverted", when([&](App& app) { return effects(app) == 1 && shown("speed"); }),
       [&](App& app) {
         ASSERT_EQ(gradient(app).effects.size(), 1u);
         EXPECT_EQ(gradient(app).effects[0].kind, EffectKind::Invert);
         EXPECT_EQ(app.undo_stack.size(), 1u) << "adding an effect is an undo step";
         click_slider("speed", false)(app);
       }},
      {"speed 0", when([&](App& app) { return gradient(app).speed == 0.0f && shown("knob_b"); }),
       [&](App& app) {
         EXPECT_FLOAT_EQ(gradient(app).speed, 0.0f);
         click_slider("knob_b", true)(app);
       }},
      {"saturation 0 under Invert is black",
       when([&](App& app) { return gradient(app).param_b == 1.0f && shown("effect_amount") && output(app).luma < 0.1; }),
       [&](App& app) {
         EXPECT_FLOAT_EQ(gradient(app).param_b, 1.0f);
         // With knob_b at 1 the gradient is white, and Invert at full amount turns it black.
         // Taking the amount to 0 next lets the white through again, so both ends of the effect's
         // slider are seen in the picture.
         const OutputLook look = output(app);
         EXPECT_LT(look.luma, 0.1) << "a white gradient, inverted";
         shot("inspector-clip.png");
         click_slider("effect_amount", false)(app);
       }},
      {"amount 0 shows it white",
       when([&](App& app) {
         // The count is tested first because it guards the index, and the picture comes last
         // because reading it back is the costly part; the other conditions keep that order too.
         return effects(app) == 1 && gradient(app).effects[0].amount == 0.0f && shown("tab/Layer") && output(app).luma > 0.9;
       }),
       [&](App& app) {
         EXPECT_FLOAT_EQ(gradient(app).effects[0].amount, 0.0f);
         EXPECT_GT(output(app).luma, 0.9);
         click("tab/Layer")(app);
       }},
      {"move the layer down",
       when([&](App& app) { return app.inspector_tab == InspectorTab::Layer && shown("layer_move_down"); }),
       [&](App& app) {
         EXPECT_EQ(app.inspector_tab, InspectorTab::Layer);
         shot("inspector-layer.png");
         click("layer_move_down")(app);
       }},
      {"the red layer is on top",
       when([&](App& app) { return named(app, 1, "Red") && shown("tab/Composition") && output(app).red > 0.9; }),
       [&](App& app) {
         EXPECT_EQ(app.composition.layers[1].clips[0]->name, "Red");
         // The selection follows the moved layer from index 1 to 0, leaving the red layer at index
         // 1, drawn over the gradient.
         EXPECT_EQ(app.selection, (GridCell{0, 0}));
         EXPECT_GT(output(app).red, 0.9);
         EXPECT_EQ(app.undo_stack.size(), 2u);
         click("tab/Composition")(app);
       }},
      {"open the sizes",
       when([&](App& app) { return app.inspector_tab == InspectorTab::Composition && shown("res_preset"); }),
       click("res_preset")},
      {"choose 1920×1080", when([&](App&) { return shown("res_preset/1920\u00d71080"); }),
       click("res_preset/1920\u00d71080")},
      {"the output is 1920 wide",
       when([&](App& app) { return app.composition.width == 1920u && output(app).width == 1920u; }),
       [&](App& app) {
         EXPECT_EQ(app.composition.width, 1920u);
         EXPECT_EQ(app.composition.height, 1080u);
         // Checked apart from the composition's width: the composition changes first and the
         // engine's texture follows, which is why the condition waits for both.
         EXPECT_EQ(output(app).width, 1920u);
         shot("inspector-composition.png");
         push_key(window, SDL_SCANCODE_Z, SDLK_z, KMOD_LCTRL);
       }},
      {"undo: the layer order and the size come back",
       when([&](App& app) {
         if (app.status != "Undo" || !named(app, 1, "Gradient") || app.composition.width != 1280u) return false;
         // One read serves all three checks, and only after the cheap conditions above hold. The
         // amount is still 0 after this undo, so the gradient is white, not black.
         const OutputLook look = output(app);
         return look.width == 1280u && look.red < 0.05 && look.luma > 0.9;
       }),
       [&](App& app) {
         EXPECT_EQ(app.status, "Undo");
         EXPECT_EQ(app.composition.layers[1].clips[0]->name, "Gradient");
         EXPECT_EQ(app.composition.width, 1280u);
         const OutputLook look = output(app);
         EXPECT_EQ(look.width, 1280u);
         EXPECT_LT(look.red, 0.05);
         EXPECT_GT(look.luma, 0.9);
         push_key(window, SDL_SCANCODE_Z, SDLK_z, KMOD_LCTRL);
       }},
      {"undo: the effect, speed and knob come back",
       when([&](App& app) {
         return effects(app) == 0 && app.undo_stack.empty() && shown("tab/Clip") && output(app).colourful > 0.5;
       }),
       [&](App& app) {
         const Clip& clip = gradient(app);
         EXPECT_TRUE(clip.effects.empty());
         EXPECT_FLOAT_EQ(clip.speed, 1.0f);
         // The value test_show() gave it; the speed of 1 is the clip's default, as test_show()
         // sets none.
         EXPECT_FLOAT_EQ(clip.param_b, 0.0f);
         EXPECT_GT(output(app).colourful, 0.5);
         EXPECT_TRUE(app.undo_stack.empty());
         app.selection = GridCell{1, 0};  // the move took the selection to the other layer
         click("tab/Clip")(app);
       }},
      // A clip with a chain of two effects, an ISF clip and a text clip, for the pictures.
      {"open the effect menu again",
       when([&](App& app) { return app.inspector_tab == InspectorTab::Clip && shown("clip_fx/add_effect"); }),
       click("clip_fx/add_effect")},
      {"add Kaleidoscope", when([&](App&) { return shown("add_effect/Kaleidoscope"); }), click("add_effect/Kaleidoscope")},
      {"and open it once more", when([&](App& app) { return effects(app) == 1 && shown("clip_fx/add_effect"); }),
       click("clip_fx/add_effect")},
      {"add Hue Shift", when([&](App&) { return shown("add_effect/Hue Shift"); }), click("add_effect/Hue Shift")},
      {"two effects, colourful", when([&](App& app) { return effects(app) == 2 && output(app).colourful > 0.3; }),
       [&](App& app) {
         ASSERT_EQ(gradient(app).effects.size(), 2u);
         EXPECT_EQ(gradient(app).effects[1].kind, EffectKind::HueShift);
         EXPECT_GT(output(app).colourful, 0.3);
         // Put straight into the chain, because the effect menu has no entry for a shader made
         // here. The next step waits until its row is drawn.
         gradient(app).effects.push_back(long_named_ai_effect());
       }},
      {"every row button, and a long name cut",
       when([&](App&) { return shown("effect_revert") && shown("effect_remove") && probe.texts.count(kLongEffectName); }),
       [&](App& app) {
         // Asserted before the lookups below, since [] on a map would quietly add an empty
         // rectangle for a missing item, and the comparison with the panel's edge would then pass.
         ASSERT_TRUE(probe.items.count("effect_revert"));
         ASSERT_TRUE(probe.items.count("effect_remove"));
         const ImGuiWindow* inspector = ImGui::FindWindowByName("inspector");
         ASSERT_NE(inspector, nullptr);
         EXPECT_LE(probe.items["effect_remove"].max.x, inspector->InnerRect.Max.x) << "the buttons keep their places";
         ASSERT_TRUE(probe.texts.count(kLongEffectName));
         EXPECT_TRUE(probe.texts[kLongEffectName].cut);
         shot("inspector-clip.png");
         Clip isf;
         isf.name = "Linear Gradient";
         // Left without values on purpose: drawing the rows fills in the defaults, and the next
         // step waits for at least ten of them.
         isf.source = IsfClip{fs::path(KAVALEON_CORPUS_DIR) / "isf" / "Linear Gradient.fs", {}};
         app.put_clip(GridCell{1, 1}, isf);
         app.selection = GridCell{1, 1};
       }},
      {"the ISF inputs",
       when([&](App& app) {
         const Clip* clip = clip_at(app, 1, 1);
         const IsfClip* isf = clip != nullptr ? std::get_if<IsfClip>(&clip->source) : nullptr;
         return isf != nullptr && isf->values.size() >= 10u;
       }),
       [&](App& app) {
         const IsfClip& isf = std::get<IsfClip>(app.composition.layers[1].clips[1]->source);
         EXPECT_GE(isf.values.size(), 10u) << "the inputs' defaults are filled in when shown";
         shot("inspector-isf.png");
         TextClip text;
         text.text = "YOUR TEXT\nSECOND LINE";
         text.size = 0.16f;
         text.bold = true;
         text.shadow = true;
         text.motion = TextMotion::Fade;
         app.put_clip(GridCell{1, 2}, Clip::text(text));
         app.selection = GridCell{1, 2};
       }},
      {"the text clip's rows, then open the font list", when([&](App&) { return shown("text_font"); }),
       [&](App& app) {
         shot("inspector-text.png");
         click("text_font")(app);
       }},
      // The fonts are read in the background; the picture waits for their list.
      {"the fonts are read in the background",
       when([&](App&) { return shown("text_font/Built-in") && font_list_shown(); }),
       [&](App&) {
         EXPECT_TRUE(probe.items.count("text_font/Built-in"));
         shot("inspector-text-fonts.png");
         finished = true;
       }},
  };

  size_t next = 0;
  // Does not return until the window is closed, so the hook may use this test's locals by
  // reference.
  auto status = shell::run_native(options, [&](shell::CreationContext& context) {
    AppContext app_context = app_context_from(context);
    app_context.secrets = std::make_unique<platform::MemorySecretStore>();
    app_context.settings_backup_dir = dir / "aside";
    auto made = std::make_unique<ShellApplication>(App::create(std::move(app_context)), "2026-12-26");
    made->set_frame_hook([&](App& app, ui::UiState&, shell::Frame& frame, uint64_t index) {
      // The first frame only sets the stage: the probe is attached and the test's show replaces
      // whatever the app started with. No step is tried yet.
      if (index == 0) {
        ImGui::GetIO().UserData = &probe;
        app.set_composition(test_show(), std::nullopt);
        app.selection.reset();
        return;
      }
      if (window == nullptr) window = window_titled("Kavaleon");
      // An ASSERT inside a step leaves only that step's function, so the hook has to look for
      // fatal failures itself; otherwise the script would carry on from a broken state.
      if (finished || waited() > kStepPatience || ::testing::Test::HasFatalFailure()) {
        ImGui::GetIO().UserData = nullptr;
        frame.close();
        return;
      }
      if (aim) {
        if (std::optional<ImVec2> at = aim(app)) {
          // The pointer can only be warped to whole positions. Without rounding down, an item
          // centred at 100.5 would be waited for forever, as the toolkit would report 100.
          const ImVec2 spot(std::floor(at->x), std::floor(at->y));
          const ImVec2 pointer = ImGui::GetIO().MousePos;
          if (pointer.x == spot.x && pointer.y == spot.y) {
            click_at(window, spot);
            // Frees the script within this same frame, before the click has had any effect. The
            // step after a click therefore needs a condition that waits for the click's result.
            aim = nullptr;
            aimed_at.clear();
          } else {
            // Sent again in each frame until the toolkit reports the pointer on the spot,
            // following the item if it moves meanwhile.
            SDL_WarpMouseInWindow(window, static_cast<int>(spot.x), static_cast<int>(spot.y));
          }
        }
      }
      const size_t before = next;
      if (app.engine && !aim) run_next_step(steps, next, app);
      if (next != before) step_start = std::chrono::steady_clock::now();
      // The next frame records its own items.
      drawn_before = std::move(probe.items);
      // A map that has been moved from holds unspecified contents, so it is emptied explicitly;
      // leftovers would make items look drawn that are not.
      probe.items.clear();
    });
    return made;
  });
  // Comes before the assertion, so the directory goes away even when the window could not be run.
  fs::remove_all(dir);
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(finished) << "the script stopped at step " << next << " ("
                        << (next < steps.size() ? steps[next].name : "") << ")"
                        << (aimed_at.empty() ? "" : ", its click on " + aimed_at + " waiting");
}

// Two steps that click an item the probe recorded, through SDL: once the item is on screen, has
// stayed in place for a frame (a popup's first frame lays its items out before it is placed) and
// `also` holds, the pointer moves over its centre; once the toolkit sees it there, the button goes
// down.
void add_click(std::vector<testing_support::ScriptStep>& steps, const char* name, const ui::ItemProbe& probe,
               std::string item, std::function<bool(App&)> also = nullptr) {
  // Shared because both steps and the copies of their functions need the same rectangle and
  // target. The probe is held by reference and must outlive the script.
  auto seen = std::make_shared<std::optional<ui::ItemProbe::Rect>>();
  auto target = std::make_shared<ImVec2>();
  auto settled = [&probe, item, seen, also](App& app) {
    // Tested first, so the item is not watched for settling until the extra condition holds.
    if (also && !also(app)) return false;
    return testing_support::item_settled(probe, item, *seen);
  };
  steps.push_back({name, settled, [seen, target](App&) {
                     *target = seen->value().centre();
                     SDL_WarpMouseInWindow(testing_support::window_titled("Kavaleon"), static_cast<int>(target->x),
                                           static_cast<int>(target->y));
                   }});
  steps.push_back({"press",
                   [target](App&) { return testing_support::pointer_seen_at(*target); },
                   [target](App&) { click_at(testing_support::window_titled("Kavaleon"), *target); }});
}

TEST_F(InspectorWindow, TypingATextClipsTextIsOneUndoStepUnderXvfb) {
  const kv::testing::ScratchDir scratch("kv_inspector_window", "typing");
  ui::ItemProbe probe;
  testing_support::WindowScript script(2, 150.0);
  const std::string original = "YOUR TEXT";
  const std::string typed = "One line per lyric, typed into the field, sixty letters long";
  ASSERT_EQ(typed.size(), 60u);
  // Null when there is no layer, the first cell is empty or its clip is not a text clip, so
  // conditions can call it in any frame.
  auto text_of = [](App& app) -> const std::string* {
    if (app.composition.layers.empty() || !app.composition.layers[0].clips[0]) return nullptr;
    const auto* text = std::get_if<TextClip>(&app.composition.layers[0].clips[0]->source);
    return text != nullptr ? &text->text : nullptr;
  };
  auto effects = [](App& app) { return app.composition.layers[0].clips[0]->effects.size(); };
  std::uint64_t edits = 0;
  // The key press is handled some frames after it is queued. Noting the edit counter before the
  // press and waiting for it to grow keeps the next check from looking at the state before the
  // undo.
  auto undone = [&edits](App& app) { return app.edit_counter > edits; };
  auto undo = [&edits](App& app) {
    edits = app.edit_counter;
    push_key(testing_support::window_titled("Kavaleon"), SDL_SCANCODE_Z, SDLK_z, KMOD_LCTRL);
  };

  std::vector<testing_support::ScriptStep>& steps = script.steps;
  steps.push_back({"a text clip, selected", nullptr, [&](App& app) {
                     ImGui::GetIO().UserData = &probe;
                     Composition show = test_show();
                     TextClip text;
                     text.text = original;
                     // Takes the red clip's place on the bottom layer. The gradient above still
                     // covers it, which does not matter as this test looks at the text and the
                     // undo stack, not at the picture.
                     show.layers[0].clips[0] = Clip::text(text);
                     app.set_composition(show, std::nullopt);
                     app.selection = GridCell{0, 0};
                     app.inspector_tab = InspectorTab::Clip;
                   }});
  add_click(steps, "open the effect menu", probe, "clip_fx/add_effect");
  // Gives the stack a step older than the typing, so the test can tell that undoing the typing
  // does not take the effect with it.
  add_click(steps, "add Invert", probe, "add_effect/Invert");
  steps.push_back({"the effect is added", [&](App& app) { return effects(app) == 1; },
                   [](App& app) { EXPECT_EQ(app.undo_stack.size(), 1u) << "adding the effect is a step"; }});
  add_click(steps, "click into the text", probe, "text_clip_text");
  for (std::size_t i = 0; i < typed.size(); ++i) {
    auto letter_typed = [&, i](App& app) {
      const std::string* text = text_of(app);
      // The original has 9 bytes, so letter i waits for a length of 9 + i: the first goes out once
      // the field has the keyboard, and each later one when the letter before it has arrived.
      return ImGui::GetIO().WantTextInput && text != nullptr && text->size() == original.size() + i;
    };
    steps.push_back({"type a letter", letter_typed, [&, i](App&) {
                       const char letter[2] = {typed[i], '\0'};
                       push_text(testing_support::window_titled("Kavaleon"), letter);
                     }});
  }
  // The Clip tab is already open, so this click changes nothing but the focus. It waits for all 9
  // + 60 = 69 bytes, or the last letters could miss the field.
  add_click(steps, "leave the field", probe, "tab/Clip", [&](App& app) {
    const std::string* text = text_of(app);
    return text != nullptr && text->size() == original.size() + typed.size();
  });
  // While a text field is active it handles Ctrl+Z itself, so the key is sent only after the field
  // has let go of the keyboard.
  steps.push_back({"undo the typing", [](App&) { return !ImGui::GetIO().WantTextInput; }, [&](App& app) {
                     EXPECT_EQ(app.undo_stack.size(), 2u) << "the effect, then the whole typing";
                     undo(app);
                   }});
  steps.push_back({"the text is back in one step", undone, [&](App& app) {
                     ASSERT_NE(text_of(app), nullptr);
                     EXPECT_EQ(*text_of(app), original);
                     EXPECT_EQ(effects(app), 1u) << "the step before the typing is still there";
                     undo(app);
                   }});
  steps.push_back({"the effect is undone next", undone, [&](App& app) {
                     EXPECT_EQ(effects(app), 0u);
                     EXPECT_TRUE(app.undo_stack.empty());
                     undo(app);
                   }});
  // With the stack already empty, the status text is the sign that the third key press was
  // handled.
  steps.push_back({"nothing more to undo", [](App& app) { return app.status == "Nothing to undo"; }, [&](App&) {
                     ImGui::GetIO().UserData = nullptr;
                     script.finished = true;
                   }});

  const Status status = script.run(main_window(scratch / "settings.kv", 100000), scratch / "aside", "2026-12-26");
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(script.finished) << "the script stopped at step " << script.stopped_at();
}

// The inspector's scrolling body, as the toolkit laid it out in the last frame.
const ImGuiWindow* inspector_body_window() {
  for (const ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
    // Matches the beginning only, because the toolkit appends an id to a child window's name.
    if (std::string_view(window->Name).starts_with("inspector/inspector_body")) return window;
  }
  return nullptr;
}

TEST_F(InspectorWindow, ATallOrNarrowOutputLeavesTheInspectorItsRoomUnderXvfb) {
  const kv::testing::ScratchDir scratch("kv_inspector_window", "tall");
  ui::ItemProbe probe;
  testing_support::WindowScript script(3, 120.0);
  auto output_is = [](std::uint32_t width, std::uint32_t height) {
    // Looks at the engine's size and not the composition's, since a new size reaches the engine
    // later than the composition. The numbers are captured by value because the returned function
    // outlives this call.
    return [width, height](App& app) { return app.engine && app.engine->width == width && app.engine->height == height; };
  };
  // At least a third of the panel stays for the tab's content, whatever the output's shape.
  auto body_keeps_its_room = [&](const char* shot) {
    return [&, shot](App&) {
      const ImGuiWindow* inspector = ImGui::FindWindowByName("inspector");
      const ImGuiWindow* body = inspector_body_window();
      ASSERT_TRUE(inspector && body);
      // For an inspector 900 points high, the body must keep at least 300.
      EXPECT_GE(body->Size.y, inspector->Size.y / 3.0f) << "the inspector is " << inspector->Size.y << " points high";
      EXPECT_TRUE(probe.items.count("res_preset")) << "the size drop-down is still reachable";
      if (shots) xvfb->screenshot_png((fs::path(shots) / shot).string());
    };
  };

  std::vector<testing_support::ScriptStep>& steps = script.steps;
  steps.push_back({"the show", nullptr, [&](App& app) {
                     ImGui::GetIO().UserData = &probe;
                     app.set_composition(test_show(), std::nullopt);
                   }});
  add_click(steps, "the Composition tab", probe, "tab/Composition");
  // The extra condition makes sure the tab click has taken effect before the size drop-down is
  // aimed at.
  add_click(steps, "open the sizes", probe, "res_preset",
            [](App& app) { return app.inspector_tab == InspectorTab::Composition; });
  add_click(steps, "choose 1080×1920", probe, "res_preset/1080\u00d71920");
  // The action is empty because the step is only there to hold the script until the engine has the
  // new size.
  steps.push_back({"wait for the portrait output", output_is(1080, 1920), [](App&) {}});
  steps.push_back({"portrait", nullptr, body_keeps_its_room("inspector-portrait.png")});
  // Set directly instead of being typed. The height of 1920 stays from the choice before, so the
  // output becomes 120 times as high as it is wide.
  steps.push_back({"a width of 10, which the field makes 16", nullptr, [](App& app) { app.composition.width = 16; }});
  steps.push_back({"wait for the narrow output", output_is(16, 1920), [](App&) {}});
  steps.push_back({"narrow", nullptr, [&](App& app) {
                     body_keeps_its_room("inspector-narrow.png")(app);
                     // The probe is a local of this test, so the toolkit lets go of it before the
                     // script ends.
                     ImGui::GetIO().UserData = nullptr;
                     script.finished = true;
                   }});

  const Status status = script.run(main_window(scratch / "settings.kv", 100000), scratch / "aside", "2026-12-26");
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(script.finished) << "the script stopped at step " << script.stopped_at();
}

}  // namespace
}  // namespace kv
