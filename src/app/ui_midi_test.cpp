// The MIDI controllers window and the MIDI learn menus over a headless toolkit context, with a
// stand-in MIDI service.
#include <gtest/gtest.h>

#include "app/app_test_support.h"
#include "app/frame_update.h"
#include "app/ui_midi.h"
#include "app/ui_midi_learn.h"
#include "app/ui_test_support.h"

#include <imgui_internal.h>

namespace kv {
namespace {

using namespace testing_support;
using control::AudioBand;
using control::AudioSource;
using control::Binding;
using control::MidiKind;
using control::Target;
using control::TargetKind;

// Starts from default requests and lets the callback set fields, so a test names just the button
// it stands for.
ui::MidiWindowRequests requests(const std::function<void(ui::MidiWindowRequests&)>& set) {
  ui::MidiWindowRequests r;
  set(r);
  return r;
}

// Runs whole application frames without a real window. The members live through all frames of a
// test, so a click in one frame shows its effect in the next; gui is declared first and is thus
// destroyed last.
struct MidiWindow : ::testing::Test {
  void frame() {
    fake.next_frame();
    gui.frame([&] { update_frame(*app.app, state, fake); });
  }
  // Mouse state for the next frame.
  void mouse(ImVec2 at, int button = -1, bool down = false) {
    // The input is written to the context owned by gui, and the context that was current before is
    // put back at the end.
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(gui.context());
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = at;
    // All buttons are let go first, so at most one is down, and the default button of -1 just
    // moves the pointer.
    for (bool& b : io.MouseDown) b = false;
    if (button >= 0) io.MouseDown[button] = down;
    ImGui::SetCurrentContext(previous);
  }
  // A click of `button` at a point: pressed one frame, released the next.
  void click(ImVec2 at, int button) {
    // Two frames are needed because ImGui buttons and context menus act on the release, after a
    // frame that saw the press.
    mouse(at, button, true);
    frame();
    mouse(at, button, false);
    frame();
  }
  // Where the item with this label is drawn in the window, found by moving the pointer over
  // the window's middle row until the toolkit says the item is hovered.
  std::optional<ImVec2> find_item(const char* window_name, const char* label) {
    ImGui::SetCurrentContext(gui.context());
    ImGuiWindow* window = ImGui::FindWindowByName(window_name);
    if (window == nullptr) return std::nullopt;
    // This is the ID the item gets when it is drawn directly in the window. An item inside a child
    // window or under PushID has another seed and would not be found.
    const ImGuiID id = ImHashStr(label, 0, window->ID);
    const ImVec2 pos = window->Pos;
    const ImVec2 size = window->Size;
    // The scan covers the window from the top left, 8 pixels down and 6 across per step. No button
    // is held, so passing over other items clicks nothing. A window 560 wide takes 93 frames per
    // row.
    for (float y = pos.y + 4; y < pos.y + size.y; y += 8) {
      for (float x = pos.x + 2; x < pos.x + size.x; x += 6) {
        mouse(ImVec2(x, y));
        frame();
        ImGui::SetCurrentContext(gui.context());
        // Both values are checked because ImGui moves the hovered ID to the previous-frame field
        // when a new frame begins.
        if (GImGui->HoveredIdPreviousFrame == id || GImGui->HoveredId == id) return ImVec2(x, y);
      }
    }
    return std::nullopt;
  }
  // The first entry of the open right-click menu.
  std::optional<ImVec2> first_menu_entry() {
    ImGui::SetCurrentContext(gui.context());
    // A popup has no window until it has been drawn, so a frame must run between the right-click
    // and this call.
    if (GImGui->OpenPopupStack.empty() || GImGui->OpenPopupStack.back().Window == nullptr) return std::nullopt;
    ImGuiWindow* popup = GImGui->OpenPopupStack.back().Window;
    // Aims at the middle of the first line of text: with a padding of 8 and a font size of 13 that
    // is 15.5 pixels below the popup's top.
    return ImVec2(popup->Pos.x + 30, popup->Pos.y + GImGui->Style.WindowPadding.y + ImGui::GetFontSize() / 2 + 1);
  }

  HeadlessGui gui;
  TestApp app;
  ui::UiState state;
  FakeFrame fake;
};

TEST_F(MidiWindow, TextsOfTheMenusAndTheLastMessage) {
  EXPECT_EQ(ui::midi_learn_label(*app.app, Target::unit(TargetKind::MasterOpacity)), "MIDI learn: Master opacity");
  // The audio binding for the same target comes first on purpose: the label must pass over it and
  // show the CC. Channels, layers and clips count from 0 here and from 1 in the texts, so note(9,
  // 36) reads "ch 10".
  app->control_map.bindings = {{AudioSource{AudioBand::Bass, 1.0f}, Target::unit(TargetKind::MasterOpacity)},
                               {MidiKind::cc(0, 7), Target::unit(TargetKind::MasterOpacity)},
                               {MidiKind::note(9, 36), Target::trigger_clip(1, 2)}};
  EXPECT_EQ(ui::midi_learn_label(*app.app, Target::unit(TargetKind::MasterOpacity)),
            "MIDI learn: Master opacity (CC 7 ch 1)");
  EXPECT_EQ(ui::midi_learn_label(*app.app, Target::trigger_clip(1, 2)),
            "MIDI learn: Trigger layer 2 clip 3 (Note 36 ch 10)");
  EXPECT_EQ(ui::last_midi_text({"X", 0.5f, MidiKind::cc(0, 7)}), "Last message: CC 7 ch 1 = 0.50 from X");
  EXPECT_EQ(ui::last_midi_text({"Pads", 1.0f, MidiKind::note(15, 36)}), "Last message: Note 36 ch 16 = 1.00 from Pads");
}

TEST_F(MidiWindow, OpensAtItsSizeKeepsTheMapAndClosingCancelsTheLearn) {
  app->composition.layers.resize(20);
  app->composition.columns = 20;
  for (Layer& layer : app->composition.layers) layer.clips.resize(20);
  app->control_map.bindings = {{MidiKind::cc(0, 7), Target::unit(TargetKind::MasterOpacity)},
                               {AudioSource{AudioBand::High, 1.0f}, Target::unit(TargetKind::Tap)},
                               {MidiKind::note(9, 36), Target::trigger_clip(15, 15)}};
  app->last_midi = control::MidiEvent{"Pads", 0.5f, MidiKind::cc(0, 7)};
  // The copy proves that drawing the window alone changes no mapping.
  const control::ControlMap before = app->control_map;
  app->show_midi = true;
  app->midi_learn = Target::trigger_column(3);
  frame();
  // ImGui sizes scrolling content from the frame before, so the second frame is the one with
  // settled sizes.
  frame();
  EXPECT_EQ(app->control_map, before);
  EXPECT_EQ(app->midi_learn, Target::trigger_column(3));
  ImGui::SetCurrentContext(gui.context());
  ImGuiWindow* window = ImGui::FindWindowByName("MIDI controllers");
  ASSERT_NE(window, nullptr);
  EXPECT_FLOAT_EQ(window->Size.x, 560.0f);
  EXPECT_TRUE(window->Flags & ImGuiWindowFlags_NoCollapse);
  ImGuiWindow* targets = nullptr;
  for (ImGuiWindow* child : window->DC.ChildWindows) {
    // ImGui builds a child's window name from its parent's name and its own ID text, hence the
    // search for a part of the name.
    if (std::string_view(child->Name).find("midi_targets") != std::string_view::npos) targets = child;
  }
  ASSERT_NE(targets, nullptr) << "the target grid scrolls on its own";
  // This bound is kTargetsMaxHeight in ui_midi.cpp and has to change with it.
  EXPECT_LE(targets->Size.y, 260.0f);
  EXPECT_GT(targets->ContentSize.y, 260.0f) << "390 targets do not fit";

  std::optional<ImVec2> close = find_item("MIDI controllers", "#CLOSE");
  ASSERT_TRUE(close) << "the close button was not found";
  click(*close, ImGuiMouseButton_Left);
  EXPECT_FALSE(app->show_midi);
  EXPECT_FALSE(app->midi_learn) << "closing the window cancels the learn";
}

TEST_F(MidiWindow, RequestsRemoveOneMappingLearnCancelAndRescan) {
  app->control_map.bindings = {
      {MidiKind::cc(0, 1), Target::unit(TargetKind::Tap)},
      {AudioSource{AudioBand::Level, 1.0f}, Target::unit(TargetKind::Crossfader)},
      {MidiKind::cc(0, 2), Target::unit(TargetKind::Resync)},
      {AudioSource{AudioBand::Mid, 1.0f}, Target::trigger_column(0)},
      {MidiKind::cc(0, 3), Target::unit(TargetKind::StopAll)},
  };
  std::vector<Binding> expected = app->control_map.bindings;
  // Index 2 is CC 2, the second MIDI row on screen. Counting only MIDI rows would have given 1 and
  // removed the audio mapping of the crossfader.
  expected.erase(expected.begin() + 2);
  ui::apply_midi_window_requests(*app.app, requests([](auto& r) { r.remove = 2; }));
  EXPECT_EQ(app->control_map.bindings, expected) << "the second MIDI mapping, by its index in the whole list";
  // Four bindings are left, so index 9 is out of range and must change nothing.
  ui::apply_midi_window_requests(*app.app, requests([](auto& r) { r.remove = 9; }));
  EXPECT_EQ(app->control_map.bindings, expected);

  app->midi_learn = Target::unit(TargetKind::Tap);
  ui::apply_midi_window_requests(*app.app, requests([](auto& r) { r.learn = Target::trigger_column(2); }));
  EXPECT_EQ(app->midi_learn, Target::trigger_column(2)) << "another Learn moves the pending learn";
  ui::apply_midi_window_requests(*app.app, requests([](auto& r) { r.cancel_learn = true; }));
  EXPECT_FALSE(app->midi_learn);

  EXPECT_EQ(app->midi_inputs->connection_count(), 0u);
  app.midi_ports.plug("Knobs");
  // The port was plugged in after the service had started, and the request is what makes the
  // service look again.
  ui::apply_midi_window_requests(*app.app, requests([](auto& r) { r.rescan = true; }));
  EXPECT_EQ(app->midi_inputs->connection_names(), std::vector<std::string>{"Knobs"});
}

TEST_F(MidiWindow, TheMasterSlidersMenuStartsALearn) {
  app->control_map.bindings = {{MidiKind::cc(0, 7), Target::unit(TargetKind::MasterOpacity)}};
  // The transport window has to be drawn once before find_item can look it up by name.
  frame();
  std::optional<ImVec2> slider = find_item("transport", "##master");
  ASSERT_TRUE(slider) << "the master slider was not found";
  click(*slider, ImGuiMouseButton_Right);
  // This extra frame gives the popup its window, which first_menu_entry reads.
  frame();
  std::optional<ImVec2> entry = first_menu_entry();
  ASSERT_TRUE(entry) << "no menu opened";
  EXPECT_FALSE(app->midi_learn);
  click(*entry, ImGuiMouseButton_Left);
  EXPECT_EQ(app->midi_learn, Target::unit(TargetKind::MasterOpacity));
  EXPECT_TRUE(app->show_midi);
  // The popup may lie over the slider, so the click on the entry must not reach it.
  EXPECT_EQ(app->composition.master_opacity, default_composition().master_opacity) << "the slider did not move";

  // The next message learns it.
  app.midi_ports.plug("Knobs");
  app->midi_inputs->rescan();
  // 0xB0 is a control change on the first channel, here controller 9 with the value 127.
  ASSERT_TRUE(app.midi_ports.send("Knobs", {0xB0, 9, 127}));
  frame();
  EXPECT_FALSE(app->midi_learn);
  EXPECT_EQ(app->status, "CC 9 ch 1 is now Master opacity");
  // The learnt CC 9 takes the place of CC 7; the target does not end up with two MIDI mappings.
  EXPECT_EQ(app->control_map.bindings, (std::vector<Binding>{{MidiKind::cc(0, 9), Target::unit(TargetKind::MasterOpacity)}}));
}

}  // namespace
}  // namespace kv
