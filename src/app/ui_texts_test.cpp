// The main window's texts where they meet their limits, over a toolkit context that draws
// nothing: a text that does not fit its place is cut with an ellipsis and shows whole on hover, a
// long label leaves the controls beside it their places, slider values stay clear of the grab,
// the font list closes on a pick, and the control input windows open apart and opaque.
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <string>

#include "app/ai_services.h"
#include "app/app_test_support.h"
#include "app/frame_update.h"
#include "app/ui_state.h"
#include "app/ui_test_support.h"
#include "app/ui_widgets.h"
#include "artnet/dmx_patch.h"

namespace kv {
namespace {

using testing_support::FakeFrame;
using testing_support::HeadlessGui;
using testing_support::TestApp;

// The probe files each fitted text under its whole wording, so the tests look these constants up
// in probe.texts exactly as they are written here.
constexpr const char* kLongEffectName = "Neon Kaleidoscopic Chromatic Aberration Feedback Tunnel Warp";
constexpr const char* kLongKnobLabel = "Strength of the chromatic aberration effect applied";
// 120 characters, as a failed cloud request reports them.
constexpr const char* kLongFailure =
    "API error 401: invalid x-api-key: the key given under Models... is not valid for this organisation; make a new key "
    "there";
// Given to the fake MIDI ports as the reason they cannot be reached, and then expected word for
// word in the MIDI window.
constexpr const char* kMidiUnreachable =
    "MIDI input is not available here (ALSA: cannot open the sequencer (No such file or directory); JACK: cannot "
    "connect to the JACK server (server is not running))";

// An AI effect with a long name and knob label, and an earlier version, so that its row shows
// every button.
Effect long_named_ai_effect() {
  // The older version is filled first and copied, so the newer shader starts with the same fields
  // and overrides four of them. It then keeps the older one in `previous`, which the test of the
  // revert button needs.
  CustomShader older;
  older.name = "Tunnel Warp";
  older.prompt = "a tunnel warp";
  older.param_a = "Amount";
  older.param_b = "-";
  CustomShader shader = older;
  shader.name = kLongEffectName;
  shader.prompt = "a kaleidoscopic chromatic aberration feedback tunnel";
  shader.param_a = kLongKnobLabel;
  shader.param_b = "Speed";
  shader.previous = older;
  Effect effect = Effect::of_kind(EffectKind::HueShift);
  effect.custom = shader;
  return effect;
}

// The main window of a TestApp on a screen of `screen` points, with the probe attached.
class MainWindowTexts : public ::testing::Test {
 protected:
  // The screen size is fixed here, before the first frame; a derived fixture passes another size
  // to test the same window with less room.
  explicit MainWindowTexts(ImVec2 screen = ImVec2(1600, 1000)) : gui(screen) {}

  // Draws one frame of the whole main window. The toolkit's frame is already open when the lambda
  // runs, so mouse input that `before` writes to the IO is taken up by the toolkit at the start of
  // the next frame, not of this one.
  void frame(const std::function<void()>& before = {}) {
    fake.next_frame();
    gui.frame([&] {
      ImGui::GetIO().UserData = &probe;
      if (before) before();
      update_frame(*app.app, state, fake);
      // The widgets find the probe through this pointer. The probe is destroyed before `gui`, so
      // the context must not keep the pointer between frames.
      ImGui::GetIO().UserData = nullptr;
    });
  }
  void frames(int count) {
    for (int i = 0; i < count; ++i) frame();
  }
  // The lookup works on the toolkit's current context, so the fixture's own context is made
  // current first. The result is null for a window that was never drawn.
  ImGuiWindow* window(const char* name) {
    ImGui::SetCurrentContext(gui.context());
    return ImGui::FindWindowByName(name);
  }

  // Whether `whole` shows whole where it can be seen, or cut with an ellipsis (and `whole_only`
  // false) and then whole on hover.
  ::testing::AssertionResult readable(const std::string& whole, bool whole_only = false) {
    // Looks up the last drawing of the text and runs three checks in turn: it lies inside its
    // visible area, it is whole or properly cut, and a cut one appears whole in a hover text. The
    // entry is copied because the hover frames further down write the probe's entries again.
    const auto found = probe.texts.find(whole);
    if (found == probe.texts.end()) return ::testing::AssertionFailure() << "\"" << whole << "\" is not drawn as a fitted text";
    const ui::ItemProbe::ShownText shown = found->second;
    // Half a point of tolerance, so that rounding of text positions does not count as running out
    // of place.
    constexpr float kSlack = 0.5f;
    if (shown.rect.min.x < shown.visible.min.x - kSlack || shown.rect.max.x > shown.visible.max.x + kSlack ||
        shown.rect.min.y < shown.visible.min.y - kSlack || shown.rect.max.y > shown.visible.max.y + kSlack) {
      return ::testing::AssertionFailure() << "\"" << shown.shown << "\" takes (" << shown.rect.min.x << ", "
                                           << shown.rect.min.y << ") to (" << shown.rect.max.x << ", " << shown.rect.max.y
                                           << "), out of its place from (" << shown.visible.min.x << ", "
                                           << shown.visible.min.y << ") to (" << shown.visible.max.x << ", "
                                           << shown.visible.max.y << ")";
    }
    if (shown.shown == whole) return ::testing::AssertionSuccess();
    if (whole_only) return ::testing::AssertionFailure() << "\"" << whole << "\" is cut to \"" << shown.shown << "\"";
    // Both ways of writing the ellipsis take three bytes.
    const bool ellipsis = shown.shown.ends_with("\u2026") || shown.shown.ends_with("...");
    // A shown text of fewer than three bytes makes the count wrap to a huge number; substr then
    // returns the whole of it, and the missing ellipsis fails the check below. Otherwise "Diff..."
    // leaves "Diff", which has to be the start of the whole text.
    const std::string start = shown.shown.substr(0, shown.shown.size() - 3);
    if (!shown.cut || !ellipsis || !whole.starts_with(start)) {
      return ::testing::AssertionFailure() << "\"" << whole << "\" shows as \"" << shown.shown << "\"";
    }
    // Hover texts pile up in the probe over the frames, so older ones are dropped to make sure
    // that a match comes from this hover.
    probe.hovers.clear();
    const ImVec2 at = shown.rect.centre();
    // The toolkit decides which window is under the mouse when a frame begins. A position set
    // during the first frame therefore counts fully from the second, and the third leaves a frame
    // to spare.
    for (int i = 0; i < 3; ++i) frame([&] { ImGui::GetIO().MousePos = at; });
    for (const std::string& hover : probe.hovers) {
      // A search rather than a comparison, because a hover text may hold the whole label followed
      // by a line of further help.
      if (hover.find(whole) != std::string::npos) return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << "\"" << shown.shown << "\" is cut, and hovering it does not show it whole";
  }

  HeadlessGui gui;
  TestApp app;
  ui::UiState state;
  FakeFrame fake;
  ui::ItemProbe probe;
};

TEST_F(MainWindowTexts, EveryLongTextShowsWholeOrCutWithAnEllipsisAndWholeOnHover) {
  // The widest meaning of the patch sheet.
  std::string widest_meaning;
  // Length is counted in bytes, as a stand for width, and the first of equally long meanings is
  // kept. Taking it from the sheet itself keeps the test in step with the sheet's wording.
  for (const artnet::PatchRow& row : artnet::dmx_patch_sheet(1, artnet::PatchMode::Full, {"Layer 1"})) {
    if (row.meaning.size() > widest_meaning.size()) widest_meaning = row.meaning;
  }
  struct Case {
    const char* what;
    // Brings a freshly created app into the state in which the text is drawn; it runs once, before
    // the first frame of the case.
    std::function<void(App&)> show;
    std::string whole;
    bool whole_only;  // there is room enough for it on this screen
  };
  // The two cases with `true` fail if their text is cut at all. The others may be cut, provided
  // that hovering shows the whole text.
  const Case cases[] = {
      {"the AI bar's failure", [](App& a) { a.ai_status = kLongFailure; }, kLongFailure, true},
      {"the MIDI window's error", [](App& a) { a.show_midi = true; }, kMidiUnreachable, true},
      {"a patch sheet meaning",
       [](App& a) {
         a.composition.layers.resize(1);  // one row holds the meaning
         a.show_artnet = true;
       },
       widest_meaning, false},
      {"an effect's name",
       [](App& a) {
         a.selection = GridCell{0, 0};
         // The first cell must already hold a clip, since its effects are replaced through the
         // clip's pointer.
         a.composition.layers[0].clips[0]->effects = {long_named_ai_effect()};
       },
       kLongEffectName, false},
      {"an effect's knob label",
       [](App& a) {
         a.selection = GridCell{0, 0};
         a.composition.layers[0].clips[0]->effects = {long_named_ai_effect()};
       },
       kLongKnobLabel, false},
      {"a layer's blend", [](App& a) { a.composition.layers[0].blend = BlendMode::Difference; }, "Difference", false},
      {"a text clip's line advance",
       [](App& a) {
         TextClip text;
         text.text = "ONE\nTWO";
         text.advance = LineAdvance::every_seconds(3.0f);
         a.composition.layers[0].clips[0] = Clip::text(text);
         a.selection = GridCell{0, 0};
       },
       "Next line every N seconds", false},
      {"the picture maker",
       [](App& a) {
         a.ai_mode = AiMode::Image;
         a.image_provider = "sd15-lcm";
       },
       image_provider_label("sd15-lcm"), false},
  };
  // Each case gets a new app, so a selection or an open window does not carry over through it. The
  // toolkit context and the UI state are shared by all the cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Set before the app is created, so that the new app meets the unreachable ports from its
    // start.
    app.midi_ports.set_unreachable(kMidiUnreachable);
    app.app = app.create();
    ASSERT_FALSE(app->composition.layers.empty());
    c.show(*app.app);
    // Emptied so that a text recorded by an earlier case cannot end the wait below. The probe
    // keeps its address.
    probe = {};
    // The MIDI service answers on its own time; every other case is drawn at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // At least one frame is drawn even when the text needs no waiting. If the time runs out,
    // readable() reports the text as not drawn.
    do frame();
    while (!probe.texts.count(c.whole) && std::chrono::steady_clock::now() < deadline);
    frames(3);  // grids and tables settle their column widths
    EXPECT_TRUE(readable(c.whole, c.whole_only));
  }
}

TEST_F(MainWindowTexts, LongEffectLabelsLeaveTheButtonsAndSlidersTheirPlaces) {
  app->selection = GridCell{0, 0};
  // The probe keeps the last row's buttons and slider: the long one's.
  app->composition.layers[0].clips[0]->effects = {Effect::of_kind(EffectKind::Blur), long_named_ai_effect()};
  // The measurements below are taken after several frames, once the column widths have followed
  // their contents.
  frames(4);
  const ImGuiWindow* inspector = window("inspector");
  ASSERT_NE(inspector, nullptr);
  ASSERT_TRUE(probe.items.count("effect_remove"));
  ASSERT_TRUE(probe.items.count("effect_amount"));
  // The inner rectangle leaves out the scroll bar, so a button that reaches under the bar fails as
  // well.
  const float right = inspector->InnerRect.Max.x;
  EXPECT_LE(probe.items["effect_remove"].max.x, right) << "the last row's remove button is inside the panel";
  const ui::ItemProbe::Rect slider = probe.items["effect_amount"];
  EXPECT_GE(slider.max.x - slider.min.x, inspector->InnerRect.GetWidth() * 0.5f) << "the slider keeps its width";
  ASSERT_TRUE(probe.items.count("effect_revert"));
  EXPECT_LE(probe.items["effect_revert"].max.x, right);
}

TEST_F(MainWindowTexts, TheControlInputWindowsOpenApartAndOpaque) {
  app->show_artnet = true;
  app->show_midi = true;
  app->show_audio = true;
  // All three windows are opened in the same frame without a stored place of their own choosing in
  // this test, and are measured after they have settled.
  frames(3);
  const char* const names[] = {"Art-Net / DMX input", "MIDI controllers", "Audio input"};
  std::vector<ImVec2> places;
  for (const char* name : names) {
    SCOPED_TRACE(name);
    ImGuiWindow* shown = window(name);
    ASSERT_NE(shown, nullptr);
    places.push_back(shown->Pos);
    // The first shape of a window is its background.
    ASSERT_GT(shown->DrawList->VtxBuffer.Size, 0);
    EXPECT_EQ((shown->DrawList->VtxBuffer[0].col >> IM_COL32_A_SHIFT) & 0xFF, 255u) << "the grid shows through";
  }
  // Compares each pair once: for three windows these are 0-1, 0-2 and 1-2. The offset must be
  // large enough in both directions, so windows stacked straight down or side by side at one
  // height fail too.
  for (std::size_t i = 0; i < places.size(); ++i) {
    for (std::size_t j = i + 1; j < places.size(); ++j) {
      // Each title bar shows beside the others'.
      EXPECT_GE(std::abs(places[i].x - places[j].x), 24.0f) << names[i] << " and " << names[j];
      EXPECT_GE(std::abs(places[i].y - places[j].y), 18.0f) << names[i] << " and " << names[j];
    }
  }
}

TEST_F(MainWindowTexts, TheArtNetWindowHoldsItsWholeContentAsItGrows) {
  app->show_artnet = true;
  // The window is first laid out with the input switched off, so that it has a settled size which
  // it must then outgrow.
  frames(3);
  app->artnet_config.enabled = true;  // the status lines and the meter come in below
  // The receiver does not have to exist after the first frame, so frames are drawn until it does
  // or a minute has passed; the app's status text then explains a failure.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!app->artnet_rx && std::chrono::steady_clock::now() < deadline) frame();
  ASSERT_TRUE(app->artnet_rx) << app->status;
  frames(4);
  const ImGuiWindow* shown = window("Art-Net / DMX input");
  ASSERT_NE(shown, nullptr);
  // A vertical scroll bar would mean that the window did not grow along with its content.
  EXPECT_FALSE(shown->ScrollbarY) << "the window is " << shown->Size.y << " high for " << shown->ContentSize.y;
  EXPECT_FLOAT_EQ(shown->Size.x, 560.0f);
}

TEST_F(MainWindowTexts, TheMidiWindowKeepsItsLeastHeight) {
  app->show_midi = true;
  frames(2);
  // Forces the window to 200 points between two runs of normal frames. The frames after it must
  // bring the height back: on this screen min(1000 - 80, 640) is 640.
  frame([] { ImGui::SetWindowSize("MIDI controllers", ImVec2(560, 200)); });
  frames(2);
  ASSERT_NE(window("MIDI controllers"), nullptr);
  EXPECT_GE(window("MIDI controllers")->Size.y, 640.0f) << "min(H - 80, 640) on a screen 1000 high";
}

TEST_F(MainWindowTexts, PickingAFontClosesTheFontListWhichScrollsOnce) {
  TextClip text;
  text.text = "YOUR TEXT";
  app->composition.layers[0].clips[0] = Clip::text(text);
  app->selection = GridCell{0, 0};
  app->inspector_tab = InspectorTab::Clip;
  frames(3);
  // range_slider() records an item named after its id plus "/value" only when it draws the value
  // itself, so the entry proves that the number was drawn.
  EXPECT_TRUE(probe.items.count("##text_size/value")) << "the line height shows its value";
  EXPECT_TRUE(probe.items.count("##text_outline/value")) << "the outline shows its value";
  // A click takes three frames, since the toolkit reads the mouse when a frame begins: the press
  // set in the first is seen in the second, and the release set in the second is seen in the
  // third. That is why a last plain frame follows.
  auto click = [&](const std::string& item) {
    ASSERT_TRUE(probe.items.count(item)) << item;
    const ImVec2 at = probe.items[item].centre();
    frame([&] {
      ImGui::GetIO().MousePos = at;
      ImGui::GetIO().MouseDown[0] = true;
    });
    frame([] { ImGui::GetIO().MouseDown[0] = false; });
    frame();
  };
  click("text_font");
  // The fonts are read on another thread, so the open drop-down may need many frames before its
  // list appears.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!probe.items.count("text_font_list") && std::chrono::steady_clock::now() < deadline) frame();
  if (!probe.items.count("text_font_list")) GTEST_SKIP() << "No fonts in the system font folders";
  frames(2);
  // The drop-down has no name known to the test; it is recognised as an active popup whose name
  // has the prefix that the toolkit gives to combo popups.
  ImGuiWindow* list = nullptr;
  for (ImGuiWindow* each : ImGui::GetCurrentContext()->Windows) {
    if (each->Active && (each->Flags & ImGuiWindowFlags_Popup) && std::string_view(each->Name).starts_with("##Combo")) list = each;
  }
  ASSERT_NE(list, nullptr) << "the font list is open";
  EXPECT_FALSE(list->ScrollbarY) << "the drop-down holds the list's own scroll area whole";
  std::string first;
  for (const auto& [name, rect] : probe.items) {
    // The row must end above the list's lower edge, because rows scrolled out of view are recorded
    // too and could not be clicked.
    if (name.starts_with("text_font/") && name != "text_font/Built-in" && rect.max.y < probe.items["text_font_list"].max.y) {
      first = name;
      break;
    }
  }
  ASSERT_FALSE(first.empty());
  click(first);
  // The prefix "text_font/" is ten characters long, so "text_font/Sans" gives the font name
  // "Sans".
  EXPECT_EQ(std::get<TextClip>(app->composition.layers[0].clips[0]->source).font, first.substr(10));
  // The toolkit keeps a window's object after the popup closes, so the pointer can still be asked
  // whether it is active.
  EXPECT_FALSE(list->Active) << "a pick closes the list";
}

// The grab's place as the toolkit draws it, for a slider on `frame`.
ImRect grab_of(const ImRect& frame, float value, float low, float high, const char* format, ImGuiSliderFlags flags) {
  // Runs the toolkit's own slider code under a separate id, so it does not take part in the drawn
  // slider's interaction. `value` is a copy, and the clamp flag matches the one range_slider()
  // adds.
  ImRect grab;
  ImGui::SliderBehavior(frame, ImGui::GetID("grab_oracle"), ImGuiDataType_Float, &value, &low, &high, format,
                        flags | ImGuiSliderFlags_AlwaysClamp, &grab);
  return grab;
}

TEST(SliderValues, NeverStandUnderTheGrab) {
  struct Case {
    float low, high, value, width;
    const char* format;
    ImGuiSliderFlags flags;
  };
  // The cases put the grab at both ends, between them and exactly in the middle, where both sides
  // have equal room. The logarithmic one stands at ln(1 / 0.05) / ln(4 / 0.05), about 0.68 of the
  // track, where a linear scale would give about 0.24.
  const Case cases[] = {
      {0.0f, 1.0f, 0.0f, 200.0f, "%.3f", 0},       {0.0f, 1.0f, 0.25f, 200.0f, "%.3f", 0},
      {0.0f, 1.0f, 0.5f, 200.0f, "%.3f", 0},       {0.0f, 1.0f, 0.75f, 200.0f, "%.3f", 0},
      {0.0f, 1.0f, 1.0f, 200.0f, "%.3f", 0},       {-180.0f, 180.0f, 0.0f, 240.0f, "%.1f\u00b0", 0},
      {0.05f, 4.0f, 1.0f, 240.0f, "%.3f", ImGuiSliderFlags_Logarithmic}, {0.0f, 1.0f, 0.5f, 110.0f, "%.2f", 0},
      {0.03f, 0.6f, 0.16f, 180.0f, "%.2f", 0},
  };
  HeadlessGui gui(ImVec2(400, 200));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.value) + " of " + std::to_string(c.low) + ".." + std::to_string(c.high));
    ui::ItemProbe probe;
    ImRect frame, grab;
    gui.frame([&] {
      ImGui::GetIO().UserData = &probe;
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(ImVec2(400, 200));
      ImGui::Begin("sliders");
      float value = c.value;
      ImGui::SetNextItemWidth(c.width);
      ui::range_slider("##s", value, c.low, c.high, c.format, c.flags);
      // The id "##s" has no visible label, so the slider is still the last item here and its
      // rectangle is the frame. A visible label would have been drawn after it.
      frame = ImRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
      grab = grab_of(frame, value, c.low, c.high, c.format, c.flags);
      ImGui::End();
      // This probe lives for one pass of the loop only, so the context must let go of it first.
      ImGui::GetIO().UserData = nullptr;
    });
    ASSERT_TRUE(probe.items.count("##s/value")) << "the slider draws its value";
    const ui::ItemProbe::Rect text = probe.items["##s/value"];
    // The text may touch the grab's edge but not overlap it, on whichever side it stands.
    EXPECT_TRUE(text.max.x <= grab.Min.x || text.min.x >= grab.Max.x)
        << "the value (" << text.min.x << " to " << text.max.x << ") under the grab (" << grab.Min.x << " to "
        << grab.Max.x << ")";
    EXPECT_GE(text.min.x, frame.Min.x);
    EXPECT_LE(text.max.x, frame.Max.x);
  }
}

class NarrowMainWindowTexts : public MainWindowTexts {
 protected:
  NarrowMainWindowTexts() : MainWindowTexts(ImVec2(960, 600)) {}
};

TEST_F(NarrowMainWindowTexts, AnAiFailureIsCutAndShownWholeOnHover) {
  app->ai_status = kLongFailure;
  frames(3);
  ASSERT_TRUE(probe.texts.count(kLongFailure));
  // Checked apart from readable(), which would also accept a text shown whole and then never try
  // the hover.
  EXPECT_TRUE(probe.texts[kLongFailure].cut) << "960 points leave the library panel too little for it";
  EXPECT_TRUE(readable(kLongFailure));
}

}  // namespace
}  // namespace kv
