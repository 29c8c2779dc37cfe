// The main window's logic without a window: shortcuts, grid actions, output routing, menus,
// status texts and the beat indicator, over a toolkit context that draws nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>

#include "app/app_test_support.h"
#include "app/cell_actions.h"
#include "app/grid_actions.h"
#include "app/frame_update.h"
#include "update/update_check.h"
#include "app/look.h"
#include "app/shell_app.h"
#include "app/ui_clip_grid.h"
#include "app/ui_common.h"
#include "app/ui_layer_header.h"
#include "app/ui_menus.h"
#include "app/ui_output.h"
#include "app/ui_panels.h"
#include "app/ui_shortcuts.h"
#include "app/ui_status.h"
#include "app/ui_test_support.h"
#include "app/ui_transport.h"
#include "engine/engine.h"
#include "gpu/gpu.h"
#include "platform/test_dir.h"
#include "platform/test_pipe.h"
#include "text/system_fonts.h"

#include <imgui_internal.h>

namespace kv {
namespace {

using testing_support::FakeFrame;
using testing_support::HeadlessGui;
using testing_support::TestApp;
using ui::Key;
using ui::KeyPress;

// The order is key, Ctrl, Shift: key(Key::Z, true, true) is Ctrl+Shift+Z.
KeyPress key(Key k, bool ctrl = false, bool shift = false) { return {k, ctrl, shift}; }

// The starter show: layer 0 has clips in columns 0-2, layer 1 in 0-2, layer 2 in 0-1.
class Ui : public ::testing::Test {
 protected:
  // The presses go straight to the shortcut handler and no frame is drawn. Tests of what a whole
  // frame adds, such as the undo step, put their keys into state.main_keys and call frame()
  // instead.
  void press(std::vector<KeyPress> presses) { ui::handle_shortcuts(*app.app, state, presses); }
  // The reference points into the current composition, so tests ask for the layer again after each
  // change instead of keeping it across an undo.
  Layer& layer(size_t index) { return app->composition.layers[index]; }
  // Wide enough for the starter grid's every column beside the inspector.
  void wide_window() {
    // ImGui's global functions act on the current context, so it has to be this test's own before
    // the display size is set.
    ImGui::SetCurrentContext(gui.context());
    ImGui::GetIO().DisplaySize = ImVec2(2400, 900);
  }
  // One full pass of the main window: the fake platform frame is advanced first, then the update
  // runs inside an ImGui frame.
  void frame() {
    fake.next_frame();
    gui.frame([&] { update_frame(*app.app, state, fake); });
  }

  HeadlessGui gui;
  TestApp app;
  ui::UiState state;
  FakeFrame fake;
};

TEST_F(Ui, ColumnKeysTriggerEveryLayerAndStopEmptyOnes) {
  // Digit n stands for column n - 1, so Digit3 plays column 2. Layer 2 has no clip there and
  // stops.
  press({key(Key::Digit3)});
  EXPECT_EQ(layer(0).playing, 2u);
  EXPECT_EQ(layer(1).playing, 2u);
  EXPECT_FALSE(layer(2).playing.has_value()) << "an empty cell in the column stops its layer";
  // Layer 0 is playing already, so the next press shows that changing the clip counts as exactly
  // one more trigger and starts the new clip at time 0.
  const uint64_t before = layer(0).trigger_count;
  press({key(Key::Digit1)});
  EXPECT_EQ(layer(2).playing, 0u);
  EXPECT_EQ(layer(0).trigger_count, before + 1);
  EXPECT_EQ(layer(0).clip_time, 0.0);

  press({key(Key::Digit9)});  // 8 columns: no column 8
  EXPECT_EQ(layer(0).playing, 0u);
  press({key(Key::Digit4, true)});  // the modifier is not looked at for 4 to 9
  // Column 3 is empty in the starter show, so layer 0 stopping proves that the press was taken as
  // a column key despite Ctrl.
  EXPECT_FALSE(layer(0).playing.has_value());
}

// Each row holds a name, the presses handed over in one call and a check of the state afterwards.
// A new shortcut needs only a new row.
TEST_F(Ui, KeyTable) {
  struct Case {
    const char* name;
    std::vector<KeyPress> presses;
    std::function<void(App&, ui::UiState&)> check;
  };
  const std::vector<Case> cases = {
      {"Ctrl+1/2/3 pick the tab", {key(Key::Digit2, true)},
       [](App& a, ui::UiState&) { EXPECT_EQ(a.inspector_tab, InspectorTab::Layer); }},
      {"Ctrl+3 picks Composition and plays nothing", {key(Key::Digit3, true)},
       [](App& a, ui::UiState&) {
         // Ctrl+3 shares its digit with the key for column 2. Layer 1 has a clip there, so it
         // would be playing if the press had also been taken as a column key.
         EXPECT_EQ(a.inspector_tab, InspectorTab::Composition);
         EXPECT_FALSE(a.composition.layers[1].playing.has_value());
       }},
      {"two Up presses move two layers", {key(Key::Up), key(Key::Up)},
       [](App& a, ui::UiState&) { EXPECT_EQ(a.selection, (GridCell{2, 0})); }},
      {"Right stops at the last column", std::vector<KeyPress>(12, key(Key::Right)),
       [](App& a, ui::UiState&) { EXPECT_EQ(a.selection, (GridCell{0, 7})); }},
      {"Down stays at layer 0", {key(Key::Down)},
       [](App& a, ui::UiState&) { EXPECT_EQ(a.selection, (GridCell{0, 0})); }},
      {"Shift+/ opens the list", {key(Key::Slash, false, true)},
       [](App& a, ui::UiState&) { EXPECT_TRUE(a.show_shortcuts); }},
      {"/ alone does not", {key(Key::Slash)}, [](App& a, ui::UiState&) { EXPECT_FALSE(a.show_shortcuts); }},
      {"F opens the output", {key(Key::F)}, [](App& a, ui::UiState&) { EXPECT_TRUE(a.output_open); }},
      {"Ctrl+F focuses the search instead", {key(Key::F, true)},
       [](App& a, ui::UiState& s) {
         // The same letter has two meanings, so the row checks both that the plain one did not
         // happen and that the Ctrl one did.
         EXPECT_FALSE(a.output_open);
         EXPECT_TRUE(s.focus_library_search);
       }},
      {"T taps", {key(Key::T), key(Key::T)}, [](App& a, ui::UiState&) { EXPECT_EQ(a.clock.taps().size(), 2u); }},
      {"Ctrl+Z on an empty stack", {key(Key::Z, true)},
       [](App& a, ui::UiState&) { EXPECT_EQ(a.status, "Nothing to undo"); }},
      {"Ctrl+Y on an empty stack", {key(Key::Y, true)},
       [](App& a, ui::UiState&) { EXPECT_EQ(a.status, "Nothing to redo"); }},
      {"Ctrl+Shift+Z redoes too", {key(Key::Z, true, true)},
       [](App& a, ui::UiState&) { EXPECT_EQ(a.status, "Nothing to redo"); }},
      {"Z, Y, S, O without Ctrl do nothing", {key(Key::Z), key(Key::Y), key(Key::S), key(Key::O)},
       [](App& a, ui::UiState&) {
         EXPECT_EQ(a.status, "");
         EXPECT_FALSE(a.file_dialog.has_value());
       }},
      {"Ctrl+S without a file asks for one", {key(Key::S, true), key(Key::S, true)},
       [](App& a, ui::UiState&) {
         // Ctrl+S comes twice in one batch; the dialog left open must still be the request to save
         // the composition.
         ASSERT_TRUE(a.file_dialog.has_value());
         EXPECT_EQ(a.file_dialog->request, DialogRequest::save_composition());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new App and UI state for each row keep one row's selection, status or dialog from reaching
    // the next; the fixture's own App is not used here.
    TestApp fresh;
    ui::UiState fresh_state;
    ui::handle_shortcuts(*fresh.app, fresh_state, c.presses);
    c.check(*fresh.app, fresh_state);
    // A dialog opened by a row is finished before its App goes out of scope.
    if (fresh->file_dialog) testing_support::finish_dialog(*fresh.app);
  }
}

TEST_F(Ui, ArrowWithoutSelectionPicksTheTopLayer) {
  app->selection.reset();
  app->inspector_tab = InspectorTab::Layer;
  press({key(Key::Left)});
  // Layers are drawn with the highest index on top, so the top layer of the three is index 2. The
  // arrow does not move from there: it selects column 0 and brings the Clip tab forward.
  EXPECT_EQ(app->selection, (GridCell{2, 0}));
  EXPECT_EQ(app->inspector_tab, InspectorTab::Clip);
}

TEST_F(Ui, SpaceTogglesAndDeleteClearsThePlayingCell) {
  app->selection = GridCell{1, 1};
  press({key(Key::Space)});
  EXPECT_EQ(layer(1).playing, 1u);
  // The count is taken after the first start. One stop and one more start raise it by just 1, so
  // stopping is not counted as a trigger.
  const uint64_t count = layer(1).trigger_count;
  press({key(Key::Space)});
  EXPECT_FALSE(layer(1).playing.has_value());
  press({key(Key::Space)});
  EXPECT_EQ(layer(1).trigger_count, count + 1);
  EXPECT_EQ(layer(1).clip_time, 0.0);

  // The cell is playing at this point, so deleting must also stop the layer; otherwise `playing`
  // would name an empty cell.
  press({key(Key::Delete)});
  EXPECT_FALSE(layer(1).clips[1].has_value());
  EXPECT_FALSE(layer(1).playing.has_value());
  press({key(Key::Enter)});  // an empty cell plays nothing
  EXPECT_FALSE(layer(1).playing.has_value());

  app->selection = GridCell{9, 0};  // a layer that is not there
  // With the selection outside the composition, the keys that delete, play and toggle must all do
  // nothing, neither index past the layers nor fall back to layer 0.
  press({key(Key::Backspace), key(Key::Enter), key(Key::Space)});
  EXPECT_TRUE(layer(0).clips[0].has_value());
}

TEST_F(Ui, AKeyFrameMakesOneUndoStepThatCtrlZTakesBack) {
  app->selection = GridCell{0, 1};
  // The key goes in through the frame's key list because the undo step is made around a whole
  // frame, not by the shortcut handler alone.
  state.main_keys = {key(Key::Delete)};
  frame();
  EXPECT_FALSE(layer(0).clips[1].has_value());
  ASSERT_EQ(app->undo_stack.size(), 1u);
  // Undo takes the step off one stack and puts it on the other: the clip is back, and redo_stack
  // holds the single entry.
  state.main_keys = {key(Key::Z, true)};
  frame();
  EXPECT_TRUE(layer(0).clips[1].has_value());
  EXPECT_EQ(app->status, "Undo");
  EXPECT_EQ(app->redo_stack.size(), 1u);
  EXPECT_TRUE(fake.repaint);
}

TEST_F(Ui, TypingIntoTheSearchFieldDoesNotTap) {
  frame();  // the panels appear
  state.main_keys = {key(Key::F, true)};
  // Focus needs more than one frame: the key only asks for it, the field takes it when drawn, and
  // ImGui reports WantTextInput at the start of a later frame.
  for (int i = 0; i < 3; ++i) frame();
  ImGui::SetCurrentContext(gui.context());
  ASSERT_TRUE(ImGui::GetIO().WantTextInput) << "Ctrl+F gives the search field the keyboard";
  state.main_keys = {key(Key::T)};
  frame();
  // The same press counts as a tap in the key table above, where no text field has the keyboard.
  EXPECT_TRUE(app->clock.taps().empty());
}

TEST_F(Ui, FramesLayOutTheGridAndSmoothTheFrameTime) {
  wide_window();
  frame();
  EXPECT_EQ(app->cell_rects.size(), 3u * 8u) << "every cell is recorded for dropped files";
  const float smoothed = app->frame_ms;
  app.clock.advance(10.0);  // a long pause counts as a quarter second
  EXPECT_DOUBLE_EQ(advance_frame_time(*app.app), kMaxFrameStep);
  // The new step weighs 5 percent and the old value 95. A step capped at 250 ms adds 12.5, so a
  // previous value of 16 ms would become 12.5 + 15.2 = 27.7.
  EXPECT_NEAR(app->frame_ms, 250.0f * 0.05f + smoothed * 0.95f, 1e-3);

  // A file dropped on the cell of layer 2, column 3 goes there, whatever is selected.
  testing_support::ScratchDir scratch;
  const auto picture = scratch / "dropped.png";
  // The content cannot be decoded, yet the drop still makes a clip named after the file, so
  // placing the clip does not depend on reading the picture.
  testing_support::write_text_file(picture, "not really a picture");
  // The lookup relies on wide_window(): only cells in view are recorded, and column 3 has to be
  // among them.
  const CellRect target = *std::find_if(app->cell_rects.begin(), app->cell_rects.end(),
                                        [](const CellRect& r) { return r.cell == GridCell{2, 3}; });
  // The drop carries its own position, the centre of the cell, and the mouse is put at the same
  // point.
  fake.dropped = {{picture, (target.left + target.right) / 2, (target.top + target.bottom) / 2}};
  ImGui::SetCurrentContext(gui.context());
  ImGui::GetIO().MousePos = ImVec2((target.left + target.right) / 2, (target.top + target.bottom) / 2);
  frame();
  fake.dropped.clear();
  ASSERT_TRUE(layer(2).clips[3].has_value());
  EXPECT_EQ(layer(2).clips[3]->name, "dropped");
}

TEST_F(Ui, TheGridLaysOutRowsFromTheTopLayerDown) {
  wide_window();
  frame();
  const std::vector<CellRect>& rects = app->cell_rects;
  ASSERT_EQ(rects.size(), 24u);
  for (size_t i = 0; i < rects.size(); ++i) {
    // With eight columns, index 10 is row 1, column 2, which is layer 2 - 1 = 1. The order matters
    // to code that takes the first rectangle as the top left one.
    const GridCell expected{2 - i / 8, i % 8};  // layers from the top row down, columns left to right
    EXPECT_EQ(rects[i].cell, expected) << i;
    EXPECT_FLOAT_EQ(rects[i].right - rects[i].left, ui::kCellWidth);
    EXPECT_FLOAT_EQ(rects[i].bottom - rects[i].top, ui::kCellHeight);
  }
  EXPECT_FLOAT_EQ(rects[1].left - rects[0].left, ui::kCellWidth + ui::kGridSpacing);
  // Index 8 is the first cell of the second row, so this difference is one row's pitch.
  EXPECT_FLOAT_EQ(rects[8].top - rects[0].top, ui::kCellHeight + ui::kGridSpacing);
  EXPECT_FLOAT_EQ(ui::kLayerHeaderWidth, 330.0f);
  EXPECT_FLOAT_EQ(ui::kLayerHeaderHeight, ui::kCellHeight);
  // The header's parts fit in its frame, the buttons right-aligned in the order side, B, S, stop.
  ImGui::SetCurrentContext(gui.context());
  const ui::LayerHeaderLayout layout = ui::layer_header_layout(ImVec2(10, 20), std::nullopt);
  EXPECT_TRUE(layout.frame.Contains(layout.blend) && layout.frame.Contains(layout.stop));
  // The header starts at x = 10, its frame is inset by 5 and is 320 wide, so the last button ends
  // at 335. That leaves another 5 before the header's full width of 330 ends at 340.
  EXPECT_FLOAT_EQ(layout.stop.Max.x, 10 + 5 + 320);
  EXPECT_LT(layout.side.Max.x, layout.bypass.Min.x);
  EXPECT_LT(layout.bypass.Max.x, layout.solo.Min.x);
  EXPECT_LT(layout.solo.Max.x, layout.stop.Min.x);
  EXPECT_FLOAT_EQ(layout.preview.GetWidth(), 96.0f);
  EXPECT_FLOAT_EQ(layout.opacity.GetWidth(), 80.0f);
  EXPECT_STREQ(ui::side_label(std::nullopt), "\u2013");
  EXPECT_STREQ(ui::side_label(Side::B), "B");
}

// A grid larger than its panel draws only what is in view, and the cells in view sit where they
// would with every cell drawn; a scroll brings the others in.
TEST_F(Ui, OnlyTheCellsInViewAreDrawnAndTheyKeepTheirPlaces) {
  Composition& comp = app->composition;
  // The column count and the clip lists are separate data. Growing the grid by hand means changing
  // both, which is why every layer's clips are resized to 16 as well.
  comp.columns = 16;
  while (comp.layers.size() < 16) add_layer(comp);
  for (Layer& l : comp.layers) l.clips.resize(16);
  frame();
  frame();  // the scroll area knows its content's size from the frame before
  // This is a copy because later frames fill cell_rects again; the scrolled state below can be a
  // reference, since no frame follows it.
  const std::vector<CellRect> first = app->cell_rects;
  ASSERT_FALSE(first.empty());
  EXPECT_LT(first.size(), 16u * 16u) << "a 16 x 16 grid does not fit a 1480 x 900 window";
  ImGui::SetCurrentContext(gui.context());
  ImGuiWindow* panel = nullptr;
  for (ImGuiWindow* window : ImGui::GetCurrentContext()->Windows) {
    // The panel is found by behaviour, as an active window that can scroll both ways, so the test
    // does not depend on its name.
    if (window->Active && window->ScrollMax.y > 0.0f && window->ScrollMax.x > 0.0f) panel = window;
  }
  ASSERT_NE(panel, nullptr) << "the grid's scroll area scrolls both ways";
  const ImRect view = panel->InnerClipRect;
  const CellRect top_left = first.front();
  for (const CellRect& r : first) {
    // A cell that is only partly visible counts as in view: it is enough that it overlaps the clip
    // rectangle on both axes.
    EXPECT_TRUE(r.right > view.Min.x && r.left < view.Max.x && r.bottom > view.Min.y && r.top < view.Max.y)
        << "cell " << r.cell.layer << "," << r.cell.column << " is out of view";
    // Rows go down as layer indices do, so the two differences are taken in opposite order. From
    // the top left cell {15, 0}, cell {13, 2} lies two columns right and two rows down.
    const float columns_right = static_cast<float>(r.cell.column - top_left.cell.column);
    const float rows_down = static_cast<float>(top_left.cell.layer - r.cell.layer);
    EXPECT_FLOAT_EQ(r.left - top_left.left, columns_right * (ui::kCellWidth + ui::kGridSpacing));
    EXPECT_FLOAT_EQ(r.top - top_left.top, rows_down * (ui::kCellHeight + ui::kGridSpacing));
  }
  EXPECT_EQ(top_left.cell, (GridCell{15, 0}));

  // Scrolled to the far corner, layer 0's last cell is drawn and the first row is not.
  ImGui::SetScrollX(panel, panel->ScrollMax.x);
  ImGui::SetScrollY(panel, panel->ScrollMax.y);
  frame();
  frame();
  const std::vector<CellRect>& scrolled = app->cell_rects;
  EXPECT_TRUE(std::any_of(scrolled.begin(), scrolled.end(), [](const CellRect& r) { return r.cell == GridCell{0, 15}; }));
  EXPECT_FALSE(std::any_of(scrolled.begin(), scrolled.end(), [](const CellRect& r) { return r.cell.layer == 15; }));
}

TEST(UiGrid, CellColoursAndTags) {
  // ImGui's default packing keeps red in the lowest byte and alpha in the highest, so 0xFF181818
  // unpacks to {24, 24, 24, 255}.
  auto rgba = [](ImU32 c) {
    return std::array<unsigned, 4>{c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF, c >> 24};
  };
  using A = std::array<unsigned, 4>;
  EXPECT_EQ(rgba(ui::cell_fill(std::nullopt, false)), (A{24, 24, 24, 255}));
  EXPECT_EQ(rgba(ui::cell_fill(std::nullopt, true)), (A{34, 34, 34, 255}));
  // A hovered fill is the plain one times 1.4, rounded, with alpha kept: 40, 44, 72 become 56,
  // 61.6 and 100.8, so 56, 62, 101. The empty cell follows the same rule, from 24 to 34.
  const struct {
    ClipSource source;
    A fill;
    A hovered;
    const char* tag;
  } kinds[] = {
      {Generator::Bars, {40, 44, 72, 255}, {56, 62, 101, 255}, "GEN"},
      {CustomShader{}, {64, 36, 78, 255}, {90, 50, 109, 255}, "AI"},
      {ImageFile{"a.png"}, {60, 48, 30, 255}, {84, 67, 42, 255}, "IMG"},
      {VideoFile{"a.mp4"}, {30, 58, 52, 255}, {42, 81, 73, 255}, "VID"},
      {IsfClip{}, {72, 52, 28, 255}, {101, 73, 39, 255}, "ISF"},
      {TextClip{}, {34, 62, 70, 255}, {48, 87, 98, 255}, "TEXT"},
  };
  for (const auto& k : kinds) {
    const std::optional<Clip> clip = testing_support::named_clip("c", k.source);
    EXPECT_EQ(rgba(ui::cell_fill(clip, false)), k.fill) << k.tag;
    EXPECT_EQ(rgba(ui::cell_fill(clip, true)), k.hovered) << k.tag;
    EXPECT_STREQ(ui::kind_tag(k.source.kind()), k.tag);
  }
  // The strip has an alpha of 0.8, which is 204, and its colour is multiplied by it: 0.2 gives
  // 40.8, so 41, and 0.8 gives 163.2, so 163.
  EXPECT_EQ(rgba(ui::colour_strip({1, 1, 1})), (A{204, 204, 204, 204}));
  EXPECT_EQ(rgba(ui::colour_strip({0.2f, 0.8f, 1.0f})), (A{41, 163, 204, 204}));
  // Values outside 0 to 1 are clamped before scaling, and a NaN counts as 0, so it never reaches
  // the conversion to an integer.
  EXPECT_EQ(rgba(ui::colour_strip({-1.0f, 7.0f, std::nanf("")})), (A{0, 204, 0, 204}));
}

TEST_F(Ui, TheInspectorWidensWhenItsLeftEdgeIsDragged) {
  ImGui::SetCurrentContext(gui.context());
  ImGui::GetIO().BackendFlags |= ImGuiBackendFlags_HasMouseCursors;  // edges resize with a cursor
  frame();
  frame();
  EXPECT_FLOAT_EQ(state.inspector_width, 380.0f);
  ImGuiWindow* inspector = ImGui::FindWindowByName("inspector");
  ASSERT_NE(inspector, nullptr);
  // The grab point is one pixel inside the left edge and well below the corner, so that the edge's
  // resize grip is hit.
  const ImVec2 grab(inspector->Pos.x + 1.0f, inspector->Pos.y + 300.0f);
  ImGuiIO& io = ImGui::GetIO();
  // The pointer rests on the edge for one frame before the button goes down, because ImGui decides
  // what is hovered before a press can take hold of it.
  io.MousePos = grab;
  frame();
  io.MouseDown[0] = true;
  frame();
  // Five moves of 20 pixels add up to 100 to the left, which takes the width from 380 to 480.
  for (float dx = 20.0f; dx <= 100.0f; dx += 20.0f) {
    io.MousePos = ImVec2(grab.x - dx, grab.y);
    frame();
  }
  io.MouseDown[0] = false;
  frame();
  frame();
  EXPECT_NEAR(state.inspector_width, 480.0f, 2.0f);
  inspector = ImGui::FindWindowByName("inspector");
  // The right edge must still be at the window's width of 1480. A panel that had moved instead of
  // growing would fail here.
  EXPECT_NEAR(inspector->Pos.x + inspector->Size.x, 1480.0f, 0.5f) << "it stays on the right edge";
}

TEST(UiFrameTime, SmoothsTowardsTheFrameStep) {
  TestApp app;
  app->frame_ms = 10.0f;
  app->last_frame_time = app->clock.now();
  app.clock.advance(0.020);
  EXPECT_NEAR(advance_frame_time(*app.app), 0.020, 1e-9);
  // A step of 20 ms on a previous 10 ms gives 1 + 9.5 = 10.5 ms.
  EXPECT_NEAR(app->frame_ms, 20.0f * 0.05f + 10.0f * 0.95f, 1e-4);
}

TEST(UiFfmpeg, AThreadThatEndsWithoutAResultFreesTheMenuItem) {
  TestApp app;
  auto [sender, receiver] = OneShot<Status>::make();
  // A held receiver is what marks a download as running, and it disables the menu item until a
  // poll lets go of it.
  app->ffmpeg_download = std::move(receiver);
  EXPECT_FALSE(ui::ffmpeg_download_enabled(*app.app));
  app.app->poll_ffmpeg_download();
  EXPECT_FALSE(ui::ffmpeg_download_enabled(*app.app)) << "still running";
  { auto gone = std::move(sender); }
  // The sender was destroyed without sending, so this poll finds that no result can come any more.
  // It must drop the receiver, or the item would stay disabled until the program ends.
  app.app->poll_ffmpeg_download();
  EXPECT_TRUE(ui::ffmpeg_download_enabled(*app.app));
  EXPECT_EQ(app->status, "FFmpeg download failed: the download stopped unexpectedly.");
}

TEST(UiFfmpeg, OutcomesReachTheStatusLine) {
  for (bool ok : {true, false}) {
    TestApp app;
    auto [sender, receiver] = OneShot<Status>::make();
    app->ffmpeg_download = std::move(receiver);
    // The sender delivers before the poll, so one poll is enough. A failure's own text is appended
    // after the fixed beginning of the status.
    sender.send(ok ? Status{} : Status(fail("no archive")));
    app.app->poll_ffmpeg_download();
    EXPECT_EQ(app->status, ok ? "FFmpeg ready." : "FFmpeg download failed: no archive");
    EXPECT_TRUE(ui::ffmpeg_download_enabled(*app.app));
  }
}

// The preview keeps the output's aspect ratio and never takes more than the height it is given,
// however tall or narrow the output is.
TEST(UiPanels, PreviewKeepsTheOutputAspectWithinItsHeight) {
  struct Case {
    float width, max_height;
    std::uint32_t output_width, output_height;
    ImVec2 expected;
  };
  // The width is used in full unless the height then passes the limit. For 1080 x 1920 in 380 x
  // 405 the full width would need about 675.6, so the height is 405 and the width 227.8. A zero in
  // any size shown here gives an empty preview, not a division by zero.
  const Case cases[] = {
      {400.0f, 400.0f, 1280, 720, {400.0f, 400.0f * 0.5625f}},
      {400.0f, 225.0f, 1280, 720, {400.0f, 225.0f}},                      // exactly the limit
      {380.0f, 405.0f, 1080, 1920, {405.0f * 1080.0f / 1920.0f, 405.0f}},  // portrait
      {380.0f, 405.0f, 16, 1920, {405.0f * 16.0f / 1920.0f, 405.0f}},      // a width typed as 10
      {380.0f, 405.0f, 16, 4320, {405.0f * 16.0f / 4320.0f, 405.0f}},
      {380.0f, 405.0f, 7680, 16, {380.0f, 380.0f * 16.0f / 7680.0f}},
      {380.0f, 405.0f, 0, 720, {0.0f, 0.0f}},
      {0.0f, 405.0f, 1280, 720, {0.0f, 0.0f}},
      {380.0f, 0.0f, 1280, 720, {0.0f, 0.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.output_width) + "x" + std::to_string(c.output_height) + " in " +
                 std::to_string(c.width) + "x" + std::to_string(c.max_height));
    const ImVec2 preview = ui::preview_size(c.width, c.max_height, c.output_width, c.output_height);
    EXPECT_NEAR(preview.x, c.expected.x, 1e-3f);
    EXPECT_NEAR(preview.y, c.expected.y, 1e-3f);
    // The limits are checked without tolerance, since even a fraction too much would take more
    // room than was given.
    EXPECT_LE(preview.x, c.width);
    EXPECT_LE(preview.y, c.max_height);
  }
}

TEST(UiOutput, RoutingFollowsTheScreens) {
  TestApp app;
  FakeFrame frame;
  frame.monitor_list = {testing_support::monitor("DP-1", 1920, 1080), testing_support::monitor("HDMI-1", 1280, 720, 1920)};
  frame.main_screen = 0;
  app->output_screen = "HDMI-1";  // saved at the last run

  // The last argument is the time in seconds. The calls at 0, 1, 2 and 4 are chosen around the
  // two-second interval between queries of the screen list.
  ui::refresh_screens(*app.app, frame, 0.0);
  ASSERT_EQ(app->screens.size(), 2u);
  EXPECT_TRUE(app->screens[0].primary);
  EXPECT_FALSE(app->screens[1].primary);
  EXPECT_EQ(app->control_screen, 0u);
  EXPECT_EQ(ui::output_state(*app.app), ui::OutputState::FullscreenOnScreen) << "the saved screen comes back";
  EXPECT_EQ(ui::output_button_text(*app.app), "Output: HDMI-1");

  ui::refresh_screens(*app.app, frame, 1.0);
  EXPECT_EQ(frame.monitor_queries, 1) << "at most every 2 s";

  frame.monitor_list.pop_back();
  // Two seconds after the first query the list is read again, and only then is the missing screen
  // noticed.
  ui::refresh_screens(*app.app, frame, 2.0);
  EXPECT_EQ(ui::output_state(*app.app), ui::OutputState::Window);
  EXPECT_EQ(app->status, "Screen \"HDMI-1\" was disconnected; output moved to a window.");
  EXPECT_EQ(ui::output_button_text(*app.app), "Output: Window");

  frame.monitor_list.push_back(testing_support::monitor("HDMI-1", 1280, 720, 1920));
  // Losing the screen turned the output into a window for good. A projector with a loose cable
  // therefore does not pull the output back and forth.
  ui::refresh_screens(*app.app, frame, 4.0);
  EXPECT_EQ(ui::output_state(*app.app), ui::OutputState::Window) << "plugging it back does not move it back";

  ui::open_output_on_screen(*app.app, "VGA-9");
  EXPECT_EQ(ui::output_state(*app.app), ui::OutputState::Window) << "an unknown screen changes nothing";

  EXPECT_EQ(ui::screen_entry_label(app->screens[0], 1, true),
            "1: DP-1 (1920\u00d71080) \u00b7 primary \u00b7 control screen");
  EXPECT_EQ(ui::screen_entry_label(app->screens[1], 2, false), "2: HDMI-1 (1280\u00d7720)");
}

// Two projectors of one model carry one name: the screen is its place in the list.
TEST(UiOutput, ScreensWithOneNameAreToldApartByTheirPlace) {
  TestApp app;
  FakeFrame frame;
  frame.monitor_list = {testing_support::monitor("Generic PnP", 1920, 1080),
                        testing_support::monitor("Generic PnP", 1280, 720, 1920)};
  frame.main_screen = 1;
  app->output_screen = "Generic PnP";  // saved at the last run: the first of that name comes back
  ui::refresh_screens(*app.app, frame, 0.0);
  // The saved name matches both entries and the first one is taken, although the control window is
  // on the second.
  EXPECT_EQ(app->output_screen_index, 0u);
  EXPECT_EQ(app->control_screen, 1u);
  EXPECT_EQ(ui::screen_entry_label(app->screens[1], 2, app->control_screen == 1u),
            "2: Generic PnP (1280\u00d7720) \u00b7 control screen");

  // size_t{1} selects the overload that takes a place in the list. The name could not tell these
  // two screens apart.
  ui::open_output_on_screen(*app.app, size_t{1});  // the second entry of the menu
  EXPECT_EQ(ui::output_state(*app.app), ui::OutputState::FullscreenOnScreen);
  EXPECT_EQ(ui::output_viewport_spec(*app.app).screen, 1u);
  ui::refresh_screens(*app.app, frame, 2.0);
  EXPECT_EQ(ui::output_viewport_spec(*app.app).screen, 1u) << "a refresh keeps the second screen";

  // The first one is unplugged: the list shifts and the output follows its screen.
  frame.monitor_list.erase(frame.monitor_list.begin());
  // The removed entry was in front of the other one, so the remaining screen moves from place 1 to
  // place 0, and the main screen's index moves with it.
  frame.main_screen = 0;
  ui::refresh_screens(*app.app, frame, 4.0);
  EXPECT_EQ(ui::output_state(*app.app), ui::OutputState::FullscreenOnScreen);
  EXPECT_EQ(ui::output_viewport_spec(*app.app).screen, 0u);

  ui::open_output_on_screen(*app.app, size_t{1});
  EXPECT_EQ(ui::output_viewport_spec(*app.app).screen, 0u) << "a place that is not listed changes nothing";
}

TEST(UiOutput, ASavedScreenThatIsGoneIsForgotten) {
  TestApp app;
  FakeFrame frame;
  frame.monitor_list = {testing_support::monitor("DP-1", 1920, 1080)};
  app->output_screen = "HDMI-1";
  ui::refresh_screens(*app.app, frame, 0.0);
  // A screen that is missing at the start leaves the output off, unlike one lost while in use,
  // which leaves a window. The saved name is cleared as well.
  EXPECT_EQ(ui::output_state(*app.app), ui::OutputState::Off);
  EXPECT_FALSE(app->output_screen.has_value());
  EXPECT_EQ(ui::output_button_text(*app.app), "Output: Off");
}

// The shell sets an unreadable store file aside before the App exists; the App says so.
TEST(UiStatus, AStoreFileSetAsideIsReportedAtStart) {
  testing_support::ScratchDir scratch;
  const std::filesystem::path file = scratch / "settings.kv";
  testing_support::write_text_file(file, "not a store file\n");
  std::unique_ptr<platform::FileKvStore> store = platform::FileKvStore::open(file);
  ASSERT_TRUE(store->notice().has_value());
  shell::CreationContext creation;
  // The context gets a plain pointer to the store. The store is declared before the App, so it is
  // destroyed after it.
  creation.store = store.get();
  creation.store_notice = store->notice();
  AppContext context = app_context_from(creation);
  context.secrets = std::make_unique<platform::MemorySecretStore>();
  context.settings_backup_dir = scratch / "aside";
  std::unique_ptr<App> app = App::create(std::move(context));
  // The notice is searched for within the status, so the App may put other words around it.
  EXPECT_NE(app->status.find(*store->notice()), std::string::npos) << app->status;
}

TEST(UiOutput, LetterboxCentresThePicture) {
  // A width of 1000 gives a height of 1000 * 720 / 1280 = 562.5. The 437.5 left over is split
  // evenly, so the picture starts at y = 218.75.
  const ui::PictureRect r = ui::letterbox(ImVec2(0, 0), ImVec2(1000, 1000), 1280, 720);
  EXPECT_FLOAT_EQ(r.max.x - r.min.x, 1000.0f);
  EXPECT_FLOAT_EQ(r.max.y - r.min.y, 562.5f);
  EXPECT_FLOAT_EQ(r.min.y, (1000.0f - 562.5f) / 2);
}

TEST(UiOutput, WithoutAnEngineNoViewportIsShown) {
  HeadlessGui gui;
  TestApp app;
  ui::UiState state;
  FakeFrame frame;
  state.main_keys = {key(Key::F)};
  gui.frame([&] { update_frame(*app.app, state, frame); });
  // The wish to show the output is kept even though nothing can be drawn without an engine; only
  // the viewport is left out.
  EXPECT_TRUE(app->output_open);
  EXPECT_TRUE(frame.shown.empty());
}

// Presses and releases the left button over three frames: a double click on the third.
void double_click(ImGuiContext* context, ImVec2 at, const std::function<void()>& frame) {
  // The position is set on every pass: ImGui counts a second press as a double click only when it
  // comes soon enough and close to the first.
  for (bool down : {true, false, true, false}) {
    // The input belongs to the context passed in, which may be the output viewport's own. The
    // previous context is put back before the frame runs, so the frame starts as it would without
    // this helper.
    ImGuiContext* previous = ImGui::GetCurrentContext();
    ImGui::SetCurrentContext(context);
    ImGui::GetIO().MousePos = at;
    ImGui::GetIO().MouseDown[0] = down;
    ImGui::SetCurrentContext(previous);
    frame();
  }
}

// An App with an engine on `device`, its settings kept in memory and its set-aside folder in
// `scratch`.
std::unique_ptr<App> app_with_engine(const gpu::GpuContext& device, const testing::ScratchDir& scratch) {
  AppContext context;
  // The App only gets the address of the device, so the caller has to keep the device alive longer
  // than the App.
  context.gpu = &device;
  context.gui_textures = std::make_shared<NullGuiTextures>();
  context.secrets = std::make_unique<platform::MemorySecretStore>();
  context.settings_backup_dir = scratch / "aside";
  return App::create(std::move(context));
}

// The headless main window over an App with a real engine.
class UiWithEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    // The device is made when the fixture is constructed, so its result is checked here before it
    // is used. A failed ASSERT in SetUp keeps the test body from running.
    ASSERT_TRUE(device) << device.error();
    app = app_with_engine(*device, scratch);
    ASSERT_TRUE(app->engine) << app->status;
  }
  void frame() {
    fake.next_frame();
    gui.frame([&] { update_frame(*app, state, fake); });
  }

  Result<gpu::GpuContext> device = gpu::create_device();
  HeadlessGui gui;
  FakeFrame fake;
  ui::UiState state;
  const testing::ScratchDir scratch{"kv_ui_test", "engine"};
  std::unique_ptr<App> app;  // last: it goes before the device
};

TEST_F(UiWithEngine, DoubleClicksOpenTheOutputAndToggleFullscreen) {
  // The inspector has to be laid out before its position can be read, so frames run ahead of any
  // click.
  frame();
  frame();

  ImGui::SetCurrentContext(gui.context());
  ImGuiWindow* inspector = ImGui::FindWindowByName("inspector");
  ASSERT_NE(inspector, nullptr);
  double_click(gui.context(), ImVec2(inspector->Pos.x + 60, inspector->Pos.y + 40), [&] { frame(); });
  EXPECT_EQ(ui::output_state(*app), ui::OutputState::Window) << "a double click on the preview opens the output";
  // The state has changed already, but another frame is needed before the viewport shows up in the
  // fake's list.
  frame();
  ASSERT_EQ(fake.shown.size(), 1u);
  EXPECT_EQ(fake.shown[0].id, "kavaleon_output");
  EXPECT_EQ(fake.shown[0].title, "Kavaleon Output");
  EXPECT_EQ(fake.shown[0].width, 960);
  EXPECT_EQ(fake.shown[0].height, 540);
  EXPECT_FALSE(fake.shown[0].fullscreen);

  // Keys pressed in the output window arrive in their own list. Escape leaves fullscreen, and in a
  // plain window there is nothing for it to leave.
  state.output_keys = {key(Key::Escape)};
  frame();
  EXPECT_EQ(ui::output_state(*app), ui::OutputState::Window) << "Escape in a window does nothing";

  // The point is the centre of the 960 x 540 output. The click goes to the viewport's own context,
  // since its input is separate from the main window's.
  double_click(fake.viewport_gui().context(), ImVec2(480, 270), [&] { frame(); });
  EXPECT_EQ(ui::output_state(*app), ui::OutputState::FullscreenHere);
  frame();
  EXPECT_TRUE(fake.shown.at(0).fullscreen);
  // No screen is named, so the output goes fullscreen where its window already is and not on one
  // chosen from the list.
  EXPECT_FALSE(fake.shown.at(0).screen.has_value());

  state.output_keys = {key(Key::Escape)};
  frame();
  EXPECT_EQ(ui::output_state(*app), ui::OutputState::Window);

  // The fake reports that the viewport was closed. That frame switches the output off, and the
  // next one no longer shows it.
  fake.close_next = true;
  frame();
  EXPECT_EQ(ui::output_state(*app), ui::OutputState::Off);
  frame();
  EXPECT_TRUE(fake.shown.empty());
}

// The grid's thumbnails are tiles of the engine's one atlas texture, so they all go into one draw
// command, and a grid with more rows draws no more commands than a small one.
TEST_F(UiWithEngine, TheGridDrawsEveryThumbnailInOneCommandWhateverItsRows) {
  auto grid_of = [](size_t rows) {
    Composition c = default_composition();
    c.layers.clear();
    c.columns = 4;
    for (size_t i = 0; i < rows; ++i) add_layer(c);
    for (size_t l = 0; l < rows; ++l) {
      for (size_t col = 0; col < 4; ++col) {
        // Generator and parameter vary with the position so that every clip differs: param_a runs
        // from 0 to 23/32 over six rows. Equal clips could share one tile and prove less.
        Clip clip = generator_clip(kAllGenerators[(l + col) % kGeneratorCount]);
        clip.param_a = float(l * 4 + col) / 32.0f;
        c.layers[l].clips[col] = std::move(clip);
      }
    }
    return c;
  };
  struct Drawn {
    size_t commands = 0;
    size_t atlas_commands = 0;
    size_t atlas_images = 0;
  };
  auto draw = [&](size_t rows) {
    app->composition = grid_of(rows);
    // Thumbnails are made over several frames, so a single frame could still draw empty cells.
    for (int i = 0; i < 12; ++i) frame();
    std::optional<ThumbnailImage> thumbnail;
    // Any clip of the row will do, because the test only needs the texture that the tiles share.
    for (const std::optional<Clip>& cell : app->composition.layers[0].clips) {
      if (cell) thumbnail = app->engine->thumbnail(clip_thumbnail_key(*cell), *cell);
    }
    EXPECT_TRUE(thumbnail) << "thumbnails are made within a few frames";
    Drawn drawn;
    ImGui::SetCurrentContext(gui.context());
    const ImDrawData* data = ImGui::GetDrawData();
    for (int n = 0; data != nullptr && n < data->CmdListsCount; ++n) {
      // The grid's own scroll area (the library panel shows atlas tiles of its own).
      const char* owner = data->CmdLists[n]->_OwnerName;
      if (owner == nullptr || std::string_view(owner).find("grid_scroll") == std::string_view::npos) continue;
      for (const ImDrawCmd& cmd : data->CmdLists[n]->CmdBuffer) {
        ++drawn.commands;
        if (thumbnail && cmd.TextureId == ui::texture_id(thumbnail->texture)) {
          ++drawn.atlas_commands;
          drawn.atlas_images += cmd.ElemCount / 6;  // two triangles an image
        }
      }
    }
    return drawn;
  };
  const Drawn small = draw(2);
  const Drawn large = draw(6);
  // ImGui starts a new draw command when the texture changes. A count of 1 therefore shows that
  // the images are drawn one after another, with no text or fill from another texture in between.
  EXPECT_EQ(small.atlas_commands, 1u);
  EXPECT_EQ(large.atlas_commands, 1u);
  EXPECT_EQ(small.atlas_images, 8u);
  // Six rows of four cells are 24 images, or 144 indices, all in that one command.
  EXPECT_EQ(large.atlas_images, 24u);
  EXPECT_EQ(large.commands, small.commands) << "rows add no draw commands";
}

// A text clip's picture is its text in the middle of the frame: its cell shows that middle in the
// upper half, above the band where the clip's name is written; other clips fill the cell.
TEST_F(UiWithEngine, ATextClipsPreviewStaysAboveTheBandOfItsName) {
  // One text clip and one generator share the row, so the generator serves as the comparison for a
  // cell that is filled completely.
  Composition c = default_composition();
  c.layers.clear();
  c.columns = 2;
  add_layer(c);
  TextClip text;
  text.text = "YOUR TEXT";
  c.layers[0].clips[0] = Clip::text(text);
  c.layers[0].clips[1] = generator_clip(Generator::Plasma);
  app->composition = c;
  // The wait is bound by time, not by a number of frames, because making the thumbnails can take
  // longer on a slow device.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  auto ready = [&] {
    for (const std::optional<Clip>& cell : app->composition.layers[0].clips) {
      if (cell && !app->engine->thumbnail(clip_thumbnail_key(*cell), *cell)) return false;
    }
    return true;
  };
  do frame();
  while (!ready() && std::chrono::steady_clock::now() < deadline);
  ASSERT_TRUE(ready()) << "thumbnails are made";
  // The thumbnails became ready after the last frame was drawn, so one more frame is needed for
  // them to appear in the draw data.
  frame();
  const std::optional<ThumbnailImage> atlas =
      app->engine->thumbnail(clip_thumbnail_key(*app->composition.layers[0].clips[0]), *app->composition.layers[0].clips[0]);
  ASSERT_TRUE(atlas);

  // The lowest point of the thumbnail drawn in each cell.
  std::map<int, float> lowest;
  ImGui::SetCurrentContext(gui.context());
  const ImDrawData* data = ImGui::GetDrawData();
  for (int n = 0; data != nullptr && n < data->CmdListsCount; ++n) {
    const ImDrawList* list = data->CmdLists[n];
    if (list->_OwnerName == nullptr || std::string_view(list->_OwnerName).find("grid_scroll") == std::string_view::npos) continue;
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
      if (cmd.TextureId != ui::texture_id(atlas->texture)) continue;
      for (unsigned i = 0; i < cmd.ElemCount; ++i) {
        // An index counts from the command's VtxOffset and not from the start of the vertex
        // buffer, so both have to be added to find the vertex.
        const ImVec2 at = list->VtxBuffer[static_cast<int>(cmd.VtxOffset + list->IdxBuffer[static_cast<int>(cmd.IdxOffset + i)])].pos;
        for (const CellRect& rect : app->cell_rects) {
          if (rect.contains(at.x, at.y)) lowest[rect.cell.column] = std::max(lowest[rect.cell.column], at.y);
        }
      }
    }
  }
  // The pointers lead into cell_rects, which the next frame fills again, so no frame may run
  // between here and the checks.
  const CellRect* cells[2] = {};
  for (const CellRect& rect : app->cell_rects) {
    if (rect.cell.layer == 0 && rect.cell.column < 2) cells[rect.cell.column] = &rect;
  }
  ASSERT_TRUE(cells[0] && cells[1]);
  // This has to come before the reads below: operator[] would create a missing entry as 0, and 0
  // would pass the upper half check although nothing was drawn.
  ASSERT_TRUE(lowest.count(0) && lowest.count(1)) << "both cells show their thumbnails";
  EXPECT_LE(lowest[0], (cells[0]->top + cells[0]->bottom) / 2 + 0.5f) << "the text stays in the upper half";
  EXPECT_GE(lowest[1], cells[1]->bottom - 1.5f) << "a generator fills its cell";
}

TEST(UiMenus, ImportTargetsAndTextClips) {
  TestApp app;
  app->composition.layers.clear();
  app->selection.reset();
  // With no layer and no selection there is no target, so the request makes one itself: a new
  // layer and column 0. The layer is named by its id, not by its place in the list.
  std::optional<DialogRequest> request = ui::import_request(*app.app);
  ASSERT_EQ(app->composition.layers.size(), 1u) << "a layer is added first";
  EXPECT_EQ(request, DialogRequest::import_media(app->composition.layers[0].id, 0));

  TestApp three;
  // Three layers exist, so layer 5 is brought down to index 2, while column 12 is kept although
  // the starter grid has only 8.
  three->selection = GridCell{5, 12};
  EXPECT_EQ(ui::import_request(*three.app), DialogRequest::import_media(three->composition.layers[2].id, 12))
      << "the last layer, and the column as it is";

  three->selection.reset();
  three->inspector_tab = InspectorTab::Layer;
  // Without a selected cell nothing may be added. The copy shows that the composition stayed as it
  // was, while the status and the inspector tab still change to guide the user.
  const Composition before = three->composition;
  ui::add_text_clip(*three.app);
  EXPECT_EQ(three->composition, before);
  EXPECT_EQ(three->status, "Select a clip slot first, or drag the clip onto one.");
  EXPECT_EQ(three->inspector_tab, InspectorTab::Clip);

  three->selection = GridCell{2, 4};
  ui::add_text_clip(*three.app);
  ASSERT_TRUE(three->composition.layers[2].clips[4].has_value());
  EXPECT_EQ(three->status, "Added \"YOUR TEXT\"");
  // std::get throws if the clip holds another kind of source, so a wrong kind fails the test here.
  const auto& text = std::get<TextClip>(three->composition.layers[2].clips[4]->source);
  EXPECT_FLOAT_EQ(text.size, 0.16f);
  EXPECT_TRUE(text.bold && text.shadow);
  EXPECT_EQ(text.motion, TextMotion::Fade);
}

TEST(UiMenus, UpdateChecksSwitchedOffByTheEnvironment) {
  // Only an unset variable, an empty one and exactly "0" keep the checks on. The comparison is by
  // text and not by number, so "00" switches them off.
  const std::vector<std::pair<const char*, bool>> cases = {{nullptr, false}, {"", false}, {"0", false},
                                                           {"1", true},      {"yes", true}, {"00", true}};
  // The test run's own setting, which keeps every test off the real feed, comes back after.
  testing_support::ScopedEnv env;
  for (const auto& [value, off] : cases) {
    env.set("KAVALEON_NO_UPDATE_CHECK", value);
    EXPECT_EQ(update::update_checks_switched_off(), off) << (value ? value : "(unset)");
  }
}

TEST(UiMenus, DrawnMenusKeepTheStateAlone) {
  HeadlessGui gui;
  TestApp app;
  ui::UiState state;
  FakeFrame frame;
  // Nothing is clicked, so drawing alone must change nothing: a menu item that acted while being
  // drawn would show up as a different composition, a closed frame or an opened window.
  const Composition before = app->composition;
  gui.frame([&] {
    ImGui::Begin("menus");
    ui::file_menu(*app.app, frame);
    ui::media_menu(*app.app);
    ui::output_menu(*app.app);
    ui::control_menu(*app.app);
    ui::composition_menu(*app.app);
    ui::help_menu(*app.app, state);
    ImGui::End();
  });
  EXPECT_EQ(app->composition, before);
  EXPECT_FALSE(frame.closed);
  EXPECT_FALSE(app->show_midi || app->show_audio || app->show_artnet || app->show_shortcuts);
}

TEST(UiStatus, Texts) {
  // The first line with something other than white space is taken. In " \r\n\tx\r\n" the first
  // line is blank, and the second keeps its leading tab but loses the carriage return.
  const std::vector<std::pair<std::string, std::string>> lines = {
      {"one", "one"}, {"\n  \nsecond\nthird", "second"}, {" \r\n\tx\r\n", "\tx"}, {"\n \n", ""}, {"", ""}};
  for (const auto& [notice, shown] : lines) EXPECT_EQ(ui::first_visible_line(notice), shown) << notice;
  EXPECT_EQ(ui::frame_time_text(16.66f), "16.7 ms");
  EXPECT_EQ(ui::frame_time_text(0.0f), "0.0 ms");

  TestApp app;
  // The lamp is lit 0.1 s after a message and idle again after 0.3 s. Learning takes precedence:
  // it shows amber at the same moment that was grey just before.
  const double now = app->clock.now();
  EXPECT_EQ(ui::midi_indicator_colour(*app.app, now), ui::kIdleGrey);
  app->last_midi_time = now - 0.1;
  EXPECT_EQ(ui::midi_indicator_colour(*app.app, now), ui::kAccentGreen);
  app->last_midi_time = now - 0.3;
  EXPECT_EQ(ui::midi_indicator_colour(*app.app, now), ui::kIdleGrey);
  app->midi_learn = control::Target::unit(control::TargetKind::Tap);
  EXPECT_EQ(ui::midi_indicator_colour(*app.app, now), ui::kLearnAmber);
  EXPECT_EQ(ui::dmx_indicator(*app.app).hover, "Art-Net enabled, no data");
}

TEST(UiTransport, BeatDotsAndTempoButtons) {
  auto channel = [](ImU32 colour, int shift) { return static_cast<int>((colour >> shift) & 0xFF); };
  struct Case {
    double beat;
    size_t lit;
    float k;
  };
  // The lit dot is the whole beat modulo 4, and it fades by 0.6 of the fraction: beat 3.99 lights
  // dot 3 at 1 - 0.6 * 0.99 = 0.406, so green is 81 and alpha 104. Beat 6.5 lights dot 2 at 0.7.
  for (const Case& c : {Case{0.0, 0, 1.0f}, Case{4.0, 0, 1.0f}, Case{3.99, 3, 0.406f}, Case{6.5, 2, 0.7f}}) {
    const std::array<ImU32, 4> dots = ui::beat_dot_colours(c.beat);
    for (size_t i = 0; i < 4; ++i) {
      if (i != c.lit) {
        EXPECT_EQ(dots[i], ui::kDotGrey) << c.beat;
        continue;
      }
      EXPECT_EQ(channel(dots[i], IM_COL32_G_SHIFT), std::lround(200 * c.k)) << c.beat;
      EXPECT_EQ(channel(dots[i], IM_COL32_A_SHIFT), std::lround(255 * c.k)) << c.beat;
    }
  }
  // The results stay between 20 and 400: half of 30 would be 15 and twice 300 would be 600.
  EXPECT_FLOAT_EQ(ui::halved_bpm(30.0f), 20.0f);
  EXPECT_FLOAT_EQ(ui::doubled_bpm(300.0f), 400.0f);
  EXPECT_FLOAT_EQ(ui::doubled_bpm(120.0f), 240.0f);

  TestApp app;
  // The clock is moved on first, so that a new anchor would differ from the old one.
  app.clock.advance(5.0);
  const double anchor = app->clock.anchor();
  ui::change_tempo(*app.app, 120.0f);
  EXPECT_EQ(app->clock.anchor(), anchor) << "the same tempo does not re-anchor";
  const double beat = app->clock.beat();
  ui::change_tempo(*app.app, 999.0f);
  EXPECT_FLOAT_EQ(app->clock.bpm(), 400.0f);
  // A real change of tempo must keep the beat where it is, or the dots and everything timed by the
  // beat would jump.
  EXPECT_NEAR(app->clock.beat(), beat, 1e-9);

  // The starter layers belong to neither side, so there is nothing to fade between. Giving one
  // layer a side is enough to show the crossfader.
  EXPECT_FALSE(ui::crossfader_shown(*app.app));
  app->composition.layers[1].ab = Side::B;
  EXPECT_TRUE(ui::crossfader_shown(*app.app));
  app.app->stop_all();
  for (const Layer& layer : app->composition.layers) EXPECT_FALSE(layer.playing.has_value());
}

TEST(UiShortcuts, TheListNamesEveryGroupAndKey) {
  const std::vector<ui::ShortcutRow> rows = ui::shortcut_rows();
  // The count includes the header rows, and the checks below go by position, so adding or moving a
  // shortcut means adjusting them.
  ASSERT_EQ(rows.size(), 17u);
  EXPECT_TRUE(rows[0].header);
  EXPECT_EQ(rows[6].key, "Ctrl+Z / Ctrl+Shift+Z");
  EXPECT_EQ(rows[12].key, "Ctrl+1 / 2 / 3");
  EXPECT_EQ(rows[16].description, "This list");
}

TEST(AppLook, DarkWithAccentGreenSelection) {
  ImGuiContext* gui = ImGui::CreateContext();
  ImGui::SetCurrentContext(gui);
  // Starting from the light colours means that the dark background checked below can only come
  // from apply_look().
  ImGui::StyleColorsLight();
  apply_look(gui);
  const ImGuiStyle& style = ImGui::GetStyle();
  EXPECT_NEAR(style.Colors[ImGuiCol_Header].x, 64 / 255.0f, 1e-6);
  EXPECT_NEAR(style.Colors[ImGuiCol_Header].w, 0.6f, 1e-6);
  EXPECT_LT(style.Colors[ImGuiCol_WindowBg].x, 0.3f);
  EXPECT_EQ(style.Colors[ImGuiCol_PopupBg].w, 1.0f) << "lists and menus are opaque";
  ImGui::DestroyContext(gui);
}

// Whether the UI font of `atlas` has a glyph of its own for every code point.
::testing::AssertionResult has_glyphs(ImFontAtlas& atlas, std::initializer_list<ImWchar> code_points) {
  const ImFont* font = atlas.Fonts[0];
  for (ImWchar c : code_points) {
    // FindGlyph would answer with the fallback glyph and hide a gap, so the lookup without
    // fallback is used. The first missing code point is named in the failure.
    if (font->FindGlyphNoFallback(c) == nullptr) {
      char name[16];
      std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(c));
      return ::testing::AssertionFailure() << "no glyph for " << name;
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(AppLook, TheUiFontShowsTheProgramsSymbolsAndOtherScripts) {
  ImGuiContext* gui = ImGui::CreateContext();
  // The atlas belongs to the context, so every check on it has to come before the context is
  // destroyed.
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  apply_look(gui);
  ASSERT_TRUE(atlas.IsBuilt());
  // Typographic quotes, dashes, ellipsis, the transport's and screen list's signs, arrows, minus,
  // approximately, at most, a check mark.
  EXPECT_TRUE(has_glyphs(atlas, {0x201C, 0x201D, 0x2018, 0x2019, 0x2013, 0x2014, 0x2026, 0x00BD, 0x00D7, 0x00B7,
                                 0x00E9, 0x2192, 0x2212, 0x2248, 0x2264, 0x2714}));
  EXPECT_TRUE(has_glyphs(atlas, {0x0416, 0x03A9, 0x0150})) << "Cyrillic, Greek and Latin from the built-in font";
  // The system fonts ./dev installs: DejaVu for other scripts, Droid Sans Fallback for CJK.
  EXPECT_NE(text::find_font(text::system_fonts(), "DejaVuSans"), nullptr) << "fonts-dejavu-core is missing";
  EXPECT_TRUE(has_glyphs(atlas, {0x05D0, 0x0627, 0x25B6, 0x266A})) << "Hebrew, Arabic and symbols from DejaVu Sans";
  EXPECT_NE(text::find_font(text::system_fonts(), "DroidSansFallbackFull"), nullptr) << "fonts-droid-fallback is missing";
  EXPECT_TRUE(has_glyphs(atlas, {0x4E2D, 0x6587, 0x3042, 0x30AB, 0x3001})) << "Chinese and Japanese from Droid Sans Fallback";
  EXPECT_EQ(atlas.Fonts[0]->FallbackChar, 0xFFFD) << "what no font has shows as the replacement sign";
  // Plain text keeps the toolkit's own font, so the layout stays.
  ImFontAtlas plain;
  plain.AddFontDefault();
  plain.Build();
  // An equal advance for the same letter shows that merging other fonts did not replace the
  // default one.
  EXPECT_EQ(atlas.Fonts[0]->FindGlyph('W')->AdvanceX, plain.Fonts[0]->FindGlyph('W')->AdvanceX);

  const UiFonts again = load_ui_fonts(atlas, text::system_fonts());
  EXPECT_TRUE(again.merged.empty()) << "an atlas gets the fonts once";
  ImGui::DestroyContext(gui);

  // The atlas above was filled by apply_look() and a second load merges nothing, so the names and
  // sizes are measured on a new one.
  ImFontAtlas measured;
  const UiFonts loaded = load_ui_fonts(measured, text::system_fonts());
  std::string merged;
  for (const std::string& name : loaded.merged) merged += " " + name;
  std::printf("UI font: merged%s; %d glyph ranges, %d glyphs, atlas %d x %d\n", merged.c_str(), loaded.ranges,
              loaded.glyphs, loaded.atlas_width, loaded.atlas_height);
  // The names are compared in order, as fonts are merged one after another. In ImGui a glyph that
  // is already there is kept, so an earlier font wins for a shared character.
  EXPECT_EQ(loaded.merged, (std::vector<std::string>{"built-in", "DejaVuSans", "Symbola_hint", "DroidSansFallbackFull"}));
  // The limit is on the area, so a wide and low atlas passes as well as a square one.
  EXPECT_LE(loaded.atlas_width * loaded.atlas_height, 2048 * 2048) << "the atlas is not a sane size";
}

TEST(AppLook, SystemFontsThatAreMissingOrDamagedAreLeftOut) {
  testing_support::ScratchDir scratch;
  testing_support::write_text_file(scratch / "DejaVuSans.ttf", "not a font at all, but long enough");
  // The length of 4 is needed because the literal begins with a zero byte; without it the string
  // would end at once and be empty.
  testing_support::write_text_file(scratch / "NotoSans-Regular.ttf", std::string("\0\1\0\0", 4) + std::string(400, 'x'));
  // A pipe named like a font would hold the atlas thread, which the start waits for.
  const kv::testing::TrapPipe pipe(scratch / "LiberationSans-Regular.ttf");
  const kv::testing::TrapPipe cjk_pipe(scratch / "DroidSansFallbackFull.ttf");
  // The list covers different ways to fail: text in place of a font, a damaged body, a pipe that
  // would block a reader, and a path with no file behind it.
  const std::vector<text::SystemFont> fonts = {{"DejaVuSans", scratch / "DejaVuSans.ttf"},
                                               {"NotoSans-Regular", scratch / "NotoSans-Regular.ttf"},
                                               {"LiberationSans-Regular", pipe.path()},
                                               {"DroidSansFallbackFull", cjk_pipe.path()},
                                               {"FreeSans", scratch / "missing.ttf"}};
  ImFontAtlas atlas;
  const UiFonts loaded = kv::testing::finishes_without_waiting_on(
      std::chrono::seconds(60), [&] { return load_ui_fonts(atlas, fonts); }, pipe, cjk_pipe);
  // Each bad font is left out on its own and the load goes on, so the atlas is still built and
  // keeps the signs and the Cyrillic letter checked below.
  EXPECT_EQ(loaded.merged, std::vector<std::string>{"built-in"});
  ASSERT_TRUE(atlas.IsBuilt());
  EXPECT_TRUE(has_glyphs(atlas, {0x201C, 0x2013, 0x00BD, 0x00D7, 0x0416}));
}

}  // namespace
}  // namespace kv
