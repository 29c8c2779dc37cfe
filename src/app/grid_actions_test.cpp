// The clip grid's requests applied in order, the cell menu's entries, and the thumbnail key,
// on the App without a toolkit. The starter show has clips in columns 0 to 2 of layers 0 and 1
// and in columns 0 and 1 of layer 2; layer 0 plays column 0.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <functional>
#include <limits>

#include "app/app_test_support.h"
#include "app/cell_actions.h"
#include "app/change_detection.h"
#include "app/grid_actions.h"
#include "platform/siphash.h"

namespace kv {
namespace {

using testing_support::named_clip;
using testing_support::TestApp;
using Playing = std::optional<std::uint64_t>;

// Leaves the other requests empty, so applying the action can show the effect of the column
// trigger alone; a case that needs more sets further members on the result.
GridAction column_action(std::uint64_t column) {
  GridAction action;
  action.trigger_column = column;
  return action;
}
// The cell is passed on unchecked. That lets a case name a cell without a clip and leave the
// refusal to the code under test.
GridAction cell_action(GridCell cell) {
  GridAction action;
  action.trigger_cell = cell;
  return action;
}
// The order of the list is the order of release, and cases depend on it: a later drop sees the
// cells as the earlier ones left them.
GridAction drops(std::vector<GridDrop> list) {
  GridAction action;
  action.drops = std::move(list);
  return action;
}

// Gives a clip for any index, even one past the end of the built-in library. A cell emptied by an
// index out of range therefore proves that apply_grid_action checks the range itself. The index in
// the name shows which entry was asked for.
std::optional<Clip> library_clip(std::size_t index) {
  return named_clip("Library " + std::to_string(index), Generator::Noise);
}

// Indexes without a check, so the cell must exist. A cell without a clip reads as "<empty>", which
// lets one table column state both names and emptiness.
std::string name_at(const App& app, GridCell cell) {
  const auto& clip = app.composition.layers[cell.layer].clips[static_cast<std::size_t>(cell.column)];
  return clip ? clip->name : std::string("<empty>");
}

// One row of the table: the set-up, the action and the state expected afterwards. `playing` and
// `triggered` are read by layer index, so both need at least `layers` entries.
struct ActionCase {
  const char* name;
  // Runs before the trigger counts are read, so triggers made here do not count towards
  // `triggered`.
  std::function<void(App&)> prepare;  // none: the starter show as it is
  GridAction action;
  std::vector<Playing> playing;                      // per layer afterwards
  // The increase caused by the action, not the total. It tells a restart from a clip that merely
  // plays on: both leave `playing` the same, but the restart adds 1.
  std::vector<std::uint64_t> triggered;              // triggers per layer
  std::vector<std::pair<GridCell, std::string>> cells;  // names afterwards ("<empty>": no clip)
  std::optional<GridCell> selection;
  // The number of layers afterwards; a case that deletes a layer has to state its own.
  std::size_t layers = 3;
};

TEST(GridActionApplied, InOrder) {
  // An empty optional: the layer plays nothing.
  const Playing none;
  // Several drops of one frame: a move, a move out of the cell just filled, a library entry
  // out of range (which empties its cell), a file of a type that is not supported, then a move
  // from a cell now empty.
  std::vector<GridDrop> release_order = {
      {DragPayload::from_cell({1, 1}), {2, 5}},
      {DragPayload::from_cell({2, 5}), {0, 6}},
      {DragPayload::library_item(kBuiltinLibrarySize), {0, 1}},
      {DragPayload::file("/media/notes.txt"), {0, 2}},
      {DragPayload::from_cell({1, 1}), {1, 0}},
  };
  // In the case with several drops, "Checker" goes from {1,1} to {2,5} and on to {0,6}, so both
  // earlier cells end empty. The last drop starts from {1,1}, finds nothing there and leaves
  // "Bars" in {1,0}, yet still selects that cell.
  const ActionCase cases[] = {
      {"a column trigger starts the layers with a clip there and stops the others", nullptr, column_action(2),
       {2, 2, none}, {1, 1, 0}, {}, GridCell{0, 0}},
      {"a column beyond the grid changes nothing", nullptr, column_action(40), {0, none, none}, {0, 0, 0}, {},
       GridCell{0, 0}},
      {"a column trigger also stops a layer playing another column",
       [](App& app) { app.composition.layers[2].trigger(1); }, column_action(2), {2, 2, none}, {1, 1, 0}, {},
       GridCell{0, 0}},
      {"a cell trigger on the playing cell restarts it", nullptr, cell_action({0, 0}), {0, none, none}, {1, 0, 0},
       {}, GridCell{0, 0}},
      {"a cell trigger on an empty or missing cell does nothing", nullptr, cell_action({2, 2}), {0, none, none},
       {0, 0, 0}, {}, GridCell{0, 0}},
      {"column, then cell, in that order",
       nullptr,
       [] {
         // Column 1 has a clip on all three layers, so each gets one trigger. The cell trigger
         // then moves layer 0 on to column 2, its second trigger, which gives the counts 2, 1, 1.
         // In the reverse order layer 0 would end on column 1.
         GridAction a = column_action(1);
         a.trigger_cell = GridCell{0, 2};
         return a;
       }(),
       {2, 1, 1}, {2, 1, 1}, {}, GridCell{0, 0}},
      {"drops apply in release order and the selection ends on the last target", nullptr, drops(release_order),
       {0, none, none}, {0, 0, 0},
       {{{1, 1}, "<empty>"}, {{2, 5}, "<empty>"}, {{0, 6}, "Checker"}, {{0, 1}, "<empty>"}, {{0, 2}, "Tunnel"},
        {{1, 0}, "Bars"}},
       GridCell{1, 0}},
      {"a library drop replaces the cell", nullptr, drops({{DragPayload::library_item(3), {0, 1}}}), {0, none, none},
       {0, 0, 0}, {{{0, 1}, "Library 3"}}, GridCell{0, 1}},
      {"a file drop of a supported type replaces the cell", nullptr,
       drops({{DragPayload::file("/media/loop.MP4"), {2, 0}}}), {0, none, none}, {0, 0, 0}, {{{2, 0}, "loop"}},
       GridCell{2, 0}},
      {"a cell dropped on itself only selects it", nullptr, drops({{DragPayload::from_cell({1, 2}), {1, 2}}}),
       {0, none, none}, {0, 0, 0}, {{{1, 2}, "Noise"}}, GridCell{1, 2}},
      {"moving the playing clip to another layer stops the source layer", nullptr,
       drops({{DragPayload::from_cell({0, 0}), {1, 4}}}), {none, none, none}, {0, 0, 0},
       {{{0, 0}, "<empty>"}, {{1, 4}, "Plasma"}}, GridCell{1, 4}},
      {"moving the playing clip within its layer stops it: the layer does not follow", nullptr,
       drops({{DragPayload::from_cell({0, 0}), {0, 5}}}), {none, none, none}, {0, 0, 0}, {{{0, 5}, "Plasma"}},
       GridCell{0, 5}},
      {"a clip moved onto a playing cell plays on without a trigger",
       [](App& app) { app.composition.layers[1].trigger(2); }, drops({{DragPayload::from_cell({2, 1}), {1, 2}}}),
       {0, 2, none}, {0, 0, 0}, {{{1, 2}, "Solid Color"}, {{2, 1}, "<empty>"}}, GridCell{1, 2}},
      {"delete layer comes last and clears the selection",
       [](App& app) { app.selection = GridCell{0, 1}; },
       [] {
         // Column 1 starts all three layers. The drop then takes the playing clip away from layer
         // 2 and selects {2,3}, and the deletion removes that layer and the selection. Layers 0
         // and 1 remain, both playing column 1 after one trigger. Were the deletion first, the
         // drop would find no layer 2.
         GridAction a = column_action(1);
         a.drops = {{DragPayload::from_cell({2, 1}), {2, 3}}};
         a.delete_layer = 2;
         return a;
       }(),
       {1, 1}, {1, 1}, {}, std::nullopt, 2},
  };
  for (const ActionCase& k : cases) {
    SCOPED_TRACE(k.name);
    // A fresh show for each case, so no case depends on the edits of the one before.
    TestApp app;
    // A case without a set-up holds an empty std::function, and calling that would throw.
    if (k.prepare) k.prepare(*app.app);
    // Counts are matched by index after the action. This works with a deletion because the case
    // that has one removes the last layer; deleting a lower one would compare a layer with its
    // neighbour's count.
    std::vector<std::uint64_t> counts;
    for (const Layer& layer : app->composition.layers) counts.push_back(layer.trigger_count);
    apply_grid_action(*app.app, k.action, library_clip);
    const Composition& c = app->composition;
    // Stops the test on a mismatch, because the loop below indexes the expected lists by layer and
    // could otherwise read past their end.
    ASSERT_EQ(c.layers.size(), k.layers);
    for (std::size_t i = 0; i < c.layers.size(); ++i) {
      EXPECT_EQ(c.layers[i].playing, k.playing[i]) << "layer " << i;
      EXPECT_EQ(c.layers[i].trigger_count - counts[i], k.triggered[i]) << "layer " << i;
    }
    for (const auto& [cell, name] : k.cells) EXPECT_EQ(name_at(*app.app, cell), name) << cell.layer << "," << cell.column;
    EXPECT_EQ(app->selection, k.selection);
    // Even refused drops, such as the unsupported file, leave the status line empty.
    EXPECT_EQ(app->status, "") << "the grid reports nothing";
  }
}

// The counterpart of the drops that empty a cell: here the target {0,1} holds a clip beforehand
// and must keep it. Comparing the whole composition also catches a change in some other cell.
TEST(GridActionApplied, DropsThatBringNoClipLeaveTheTarget) {
  struct Case {
    const char* name;
    GridDrop drop;
    // False passes an empty function, as when apply_grid_action is called without its last
    // argument.
    bool with_library;
  };
  // Library index 2 lies within the range, so the absent library is what stops that drop. The last
  // two rows differ in the source: {2,4} exists but is empty, while layer 9 does not exist at all.
  const Case cases[] = {
      {"no library yet", {DragPayload::library_item(2), {0, 1}}, false},
      {"unsupported file", {DragPayload::file("readme.txt"), {0, 1}}, true},
      {"file without an extension", {DragPayload::file("/media/clip"), {0, 1}}, true},
      {"file name that is not Unicode", {DragPayload::file(std::string("/media/\xff\xfe.png")), {0, 1}}, true},
      {"source cell empty by release time", {DragPayload::from_cell({2, 4}), {0, 1}}, true},
      {"source cell gone", {DragPayload::from_cell({9, 0}), {0, 1}}, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TestApp app;
    // A full copy, not a reference, since the action works on the composition in place.
    const Composition before = app->composition;
    apply_grid_action(*app.app, drops({k.drop}), k.with_library ? LibraryClips(library_clip) : LibraryClips());
    EXPECT_EQ(app->composition, before);
    // Selecting the target does not depend on the drop bringing a clip.
    EXPECT_EQ(app->selection, (GridCell{0, 1})) << "the target is still selected";
  }

  // A cell emptied by an earlier drop of the same frame moves nothing onto the next target.
  TestApp app;
  // The first drop carries "Gradient" from {0,1} to {2,6}. The second names the same source, which
  // is empty by then, so {1,0} keeps its "Bars" instead of being emptied.
  apply_grid_action(*app.app, drops({{DragPayload::from_cell({0, 1}), {2, 6}}, {DragPayload::from_cell({0, 1}), {1, 0}}}),
                    library_clip);
  EXPECT_EQ(name_at(*app.app, {2, 6}), "Gradient");
  EXPECT_EQ(name_at(*app.app, {1, 0}), "Bars");
}

TEST(GridActionApplied, ALibraryDropThatGivesNoClipEmptiesTheTarget) {
  // Stands for a library that knows the index but has no clip for it. The result must be the same
  // as for an index out of range.
  const LibraryClips no_clip = [](std::size_t) -> std::optional<Clip> { return std::nullopt; };
  struct Case {
    const char* name;
    std::size_t index;
    LibraryClips library;
  };
  // The limit itself is the first index out of range. The largest index would expose a range check
  // that adds to the index, since adding 1 wraps round to 0.
  const Case cases[] = {
      {"index at the limit", kBuiltinLibrarySize, library_clip},
      {"index past the limit", kBuiltinLibrarySize + 7, library_clip},
      {"largest index", std::numeric_limits<std::size_t>::max(), library_clip},
      {"an entry without a clip", 5, no_clip},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TestApp app;
    // Makes sure the cell is filled at the start; otherwise finding it empty afterwards would
    // prove nothing.
    ASSERT_EQ(name_at(*app.app, {1, 1}), "Checker");
    apply_grid_action(*app.app, drops({{DragPayload::library_item(k.index), {1, 1}}}), k.library);
    EXPECT_EQ(name_at(*app.app, {1, 1}), "<empty>");
    EXPECT_EQ(app->selection, (GridCell{1, 1}));
    // The emptied cell is on layer 1, so layer 0 must still play its column 0.
    EXPECT_EQ(app->composition.layers[0].playing, 0u) << "other layers play on";

    // Onto the cell its layer plays: the layer stops, as with any emptied cell.
    apply_grid_action(*app.app, drops({{DragPayload::library_item(k.index), {0, 0}}}), k.library);
    EXPECT_EQ(name_at(*app.app, {0, 0}), "<empty>");
    // An emptied cell must not stay marked as playing, or the layer would point at a column
    // without a clip.
    EXPECT_EQ(app->composition.layers[0].playing, std::nullopt);
  }
}

// Layer indices shift when a layer goes, so everything that holds one has to be adjusted or
// dropped: the selection, the drawn cell rectangles and an import still waiting for its dialog.
TEST(GridActionApplied, DeletingALayerLeavesNoDanglingIndex) {
  TestApp app;
  App& a = *app.app;
  // Cells as the grid drew them: layer 2 on top, then 1, then 0.
  for (std::size_t layer : {2u, 1u, 0u}) {
    // Gives the rows the heights 0 to 40 for layer 2, 50 to 90 for layer 1 and 100 to 140 for
    // layer 0. The later file drop at height 120 thus falls where layer 0 was drawn.
    a.cell_rects.push_back(CellRect{0, 100.0f - 50.0f * layer, 50, 140.0f - 50.0f * layer, GridCell{layer, 0}});
  }
  // Ids stay with their layer while indices move, so they can still tell after the deletion which
  // layer is which.
  const std::uint64_t kept_id = a.composition.layers[2].id;
  const std::uint64_t deleted_id = a.composition.layers[0].id;
  a.selection = GridCell{0, 2};
  // The answer is queued before the dialog is opened, but its result is taken up by finish_dialog
  // further down. The deletion falls in between.
  app.dialogs.answer({"/media/late.png"});
  a.run_file_dialog(DialogRequest::import_media(deleted_id, 1));
  GridAction action;
  action.delete_layer = 0;  // holds the selection, the playing clip and the dialog's target
  apply_grid_action(a, action);

  ASSERT_EQ(a.composition.layers.size(), 2u);
  // The former layer 2 is now at index 1.
  EXPECT_EQ(a.composition.layers[1].id, kept_id);
  EXPECT_FALSE(a.selection.has_value());
  // Layer 0 was the one playing, and its playing state must not pass to the layer that takes its
  // index.
  for (const Layer& layer : a.composition.layers) EXPECT_FALSE(layer.playing.has_value());
  // The rectangle of the deleted layer is gone and the other two are renumbered: 2 becomes 1 and 1
  // becomes 0, in unchanged drawing order.
  ASSERT_EQ(a.cell_rects.size(), 2u);
  EXPECT_EQ(a.cell_rects[0].cell, (GridCell{1, 0})) << "the top row is layer 1 now";
  EXPECT_EQ(a.cell_rects[1].cell, (GridCell{0, 0}));

  // A file dropped where the deleted row was goes to the first cell, not past the end.
  a.import_dropped_files({"/media/pic.png"}, std::make_pair(10.0f, 120.0f));
  EXPECT_EQ(name_at(a, {0, 0}), "pic");
  // The pending import finds no layer with its id and imports nothing.
  EXPECT_TRUE(testing_support::finish_dialog(a));
  EXPECT_EQ(a.status, "Nothing was imported: the layer chosen for the import was deleted.");
  // Searches all remaining cells, because an import that went by index could have landed in the
  // layer that moved up.
  for (const Layer& layer : a.composition.layers) {
    for (const auto& clip : layer.clips) EXPECT_TRUE(!clip || clip->name != "late");
  }
}

// Most cases replace a clip by one with the same name, so a comparison by name would miss the
// change. They require the comparison for undo to look at the content as well.
TEST(GridActionApplied, EveryWayOfReplacingACellIsOneUndoStep) {
  struct Case {
    const char* name;
    std::function<void(App&)> edit;
    // Whether the edit has to add an undo step.
    bool step;
  };
  // Carries the same name as the default text clip, so that the words are what tells the two
  // apart.
  auto text_clip_named = [](std::string text) {
    TextClip t = default_text_clip();
    t.text = std::move(text);
    Clip clip = Clip::text(t);
    clip.name = "YOUR TEXT";
    return clip;
  };
  // The first case puts the same generator back into the cell, which changes nothing and must give
  // no step.
  const Case cases[] = {
      {"a generator of the same name and kind", [](App& a) { fill_with_generator(a, {0, 0}, Generator::Plasma); }, false},
      {"a generator of the same name but another generator",
       [](App& a) {
         // Changes the generator but keeps the name "Plasma". The snapshot that follows makes this
         // the new starting point, so the refill alone is judged.
         a.composition.layers[0].clips[0]->source = Generator::Bars;
         a.take_undo_snapshot();
         fill_with_generator(a, {0, 0}, Generator::Plasma);
       },
       true},
      {"the text clip over a text clip of the same name but other words",
       [&](App& a) {
         a.put_clip({0, 3}, text_clip_named("OTHER WORDS"));
         a.take_undo_snapshot();
         fill_with_text(a, {0, 3});
       },
       true},
      {"duplicate over a clip of the same name and kind but another file",
       [](App& a) {
         // Two clips that share the name "loop" but point to different files. Duplicating {0,4}
         // overwrites {0,5}, and the path is the difference that has to be noticed.
         a.put_clip({0, 4}, named_clip("loop", VideoFile{"/media/a/loop.mp4"}));
         a.put_clip({0, 5}, named_clip("loop", VideoFile{"/media/b/loop.mp4"}));
         a.take_undo_snapshot();
         duplicate_to_next_column(a, {0, 4});
       },
       true},
      {"a file drop of another file with the same stem",
       [](App& a) {
         // The dropped file has the same stem, and the clip takes its name from that, so the name
         // stays "loop" while the path changes from folder a to folder b.
         a.put_clip({0, 4}, named_clip("loop", VideoFile{"/media/a/loop.mp4"}));
         a.take_undo_snapshot();
         apply_grid_action(a, drops({{DragPayload::file("/media/b/loop.mp4"), {0, 4}}}));
       },
       true},
      {"a library drop of the same name over another kind's payload",
       [](App& a) {
         // Library entry 1 brings a clip also called "Library 1", but with the Noise generator
         // instead of Solid.
         a.put_clip({0, 4}, named_clip("Library 1", Generator::Solid));
         a.take_undo_snapshot();
         apply_grid_action(a, drops({{DragPayload::library_item(1), {0, 4}}}), library_clip);
       },
       true},
      {"a move onto a clip of the same name and kind",
       [](App& a) {
         // Even if the target looks the same afterwards, the move empties {2,4}, and that alone is
         // a change to undo.
         a.put_clip({2, 4}, named_clip("Plasma", Generator::Plasma));
         a.take_undo_snapshot();
         apply_grid_action(a, drops({{DragPayload::from_cell({2, 4}), {0, 0}}}));
       },
       true},
      {"a trigger, a stop and a header edit are no steps",
       [](App& a) {
         // Playing state and the header values solo, blend and opacity lie outside what undo
         // compares, so changing them together still gives no step.
         apply_grid_action(a, column_action(1));
         a.composition.layers[1].solo = true;
         a.composition.layers[1].blend = BlendMode::Screen;
         a.composition.layers[1].opacity = 0.25f;
         a.stop_layer(0);
       },
       false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    TestApp app;
    // Sets the state that the later push compares with. Cases that prepare cells take it again
    // after preparing, or the preparation itself would count as a change.
    app->take_undo_snapshot();
    k.edit(*app.app);
    // Read after the edit, so the difference below measures the single push that follows.
    const std::size_t before = app->undo_stack.size();
    app->push_undo_snapshot();
    EXPECT_EQ(app->undo_stack.size() - before, k.step ? 1u : 0u);
  }
}

// ---- The cell menu --------------------------------------------------------------------------

TEST(CellMenu, EntriesAndTheirEffects) {
  TestApp app;
  App& a = *app.app;
  using E = CellMenuEntry;
  // An empty cell offers the ways to fill it and the trigger learning; Remix, Duplicate and Remove
  // need a clip and come last for a filled cell.
  EXPECT_EQ(cell_menu_entries(a, {2, 5}),
            (std::vector<E>{E::Generator, E::TextLyrics, E::ImportMedia, E::LearnTriggerClip, E::LearnTriggerColumn}));
  EXPECT_EQ(cell_menu_entries(a, {0, 0}), (std::vector<E>{E::Generator, E::TextLyrics, E::ImportMedia,
                                                           E::LearnTriggerClip, E::LearnTriggerColumn, E::Remix,
                                                           E::Duplicate, E::Remove}));

  // A generator on the playing cell replaces its clip; the layer plays it on without a trigger.
  a.inspector_tab = InspectorTab::Composition;
  // Kept to show that replacing the playing clip adds no trigger. The tab set just above similarly
  // shows that a generator leaves the inspector where it was, unlike a text clip.
  const std::uint64_t count = a.composition.layers[0].trigger_count;
  fill_with_generator(a, {0, 0}, Generator::Checker);
  // A reference into the layer's clips. Its last use is before the grid grows by a column further
  // down, because growing the vector may move the clips and leave the reference invalid.
  const Clip& gen = *a.composition.layers[0].clips[0];
  EXPECT_EQ(gen, generator_clip(Generator::Checker));
  EXPECT_EQ(gen.name, "Checker");
  EXPECT_EQ(gen.param_b, 0.0f);
  EXPECT_EQ(gen.param_a, 0.5f);
  EXPECT_EQ(a.selection, (GridCell{0, 0}));
  EXPECT_EQ(a.inspector_tab, InspectorTab::Composition);
  EXPECT_EQ(a.composition.layers[0].playing, 0u);
  EXPECT_EQ(a.composition.layers[0].trigger_count, count);

  // Text / lyrics: the default text clip, the cell selected, the Clip tab.
  fill_with_text(a, {2, 3});
  // Also refers into the clips, so it must not be used after the column is added.
  const Clip& text = *a.composition.layers[2].clips[3];
  EXPECT_EQ(text.name, "YOUR TEXT");
  EXPECT_EQ(text.param_a, 0.3f);
  const TextClip& t = std::get<TextClip>(text.source);
  EXPECT_EQ(t, default_text_clip());
  EXPECT_EQ(t.size, 0.16f);
  EXPECT_TRUE(t.bold && t.shadow);
  EXPECT_EQ(t.motion, TextMotion::Fade);
  EXPECT_EQ(a.selection, (GridCell{2, 3}));
  EXPECT_EQ(a.inspector_tab, InspectorTab::Clip);

  // Duplicate into the next column replaces what is there; the selection and playing stay.
  a.selection = GridCell{1, 0};
  EXPECT_TRUE(duplicate_to_next_column(a, {0, 0}));
  // The target {0,1} held another clip before and now equals the source completely, not just in
  // name.
  EXPECT_EQ(*a.composition.layers[0].clips[1], gen);
  EXPECT_EQ(a.selection, (GridCell{1, 0}));
  EXPECT_EQ(a.composition.layers[0].playing, 0u);
  EXPECT_FALSE(duplicate_to_next_column(a, {2, 6})) << "an empty cell has nothing to copy";

  // From the last column: exactly one column more, filled on this layer only.
  a.put_clip({1, 7}, named_clip("last"));
  EXPECT_TRUE(duplicate_to_next_column(a, {1, 7}));
  EXPECT_EQ(a.composition.columns, 9u);
  // Every layer must grow along with the column count, or the new column would be missing on some
  // of them.
  for (const Layer& layer : a.composition.layers) EXPECT_EQ(layer.clips.size(), 9u);
  EXPECT_EQ(name_at(a, {1, 8}), "last");
  EXPECT_EQ(name_at(a, {0, 8}), "<empty>");
  EXPECT_EQ(name_at(a, {2, 8}), "<empty>");

  // Remove: the playing cell stops its layer, another cell leaves it playing.
  remove_clip(a, {0, 1});
  EXPECT_EQ(a.composition.layers[0].playing, 0u);
  remove_clip(a, {0, 0});
  EXPECT_FALSE(a.composition.layers[0].playing.has_value());
  EXPECT_EQ(name_at(a, {0, 0}), "<empty>");
  // Neither removal moved the selection away from the cell chosen before the duplicates.
  EXPECT_EQ(a.selection, (GridCell{1, 0}));
}

TEST(CellMenu, ImportAsksForTheLayerByIdAndTheColumn) {
  TestApp app;
  App& a = *app.app;
  // The request carries the layer's id, which stays valid when the layer's index changes.
  const std::uint64_t id = a.composition.layers[1].id;
  // Two files for one cell: the first goes into column 6 and the second into the column after it.
  app.dialogs.answer({"/media/one.png", "/media/two.jpg"});
  import_into_cell(a, {1, 6});
  EXPECT_EQ(a.selection, (GridCell{1, 6}));
  ASSERT_TRUE(a.file_dialog.has_value());
  EXPECT_EQ(a.file_dialog->request, DialogRequest::import_media(id, 6));
  // The layer moves down while the dialog is open: the files still go to it.
  a.delete_layer(0);
  ASSERT_TRUE(testing_support::finish_dialog(a));
  EXPECT_EQ(name_at(a, {0, 6}), "one");
  EXPECT_EQ(name_at(a, {0, 7}), "two");
}

TEST(CellMenu, RemixMakesAVariationOfACopyIntoTheNextColumn) {
  TestApp app;
  App& a = *app.app;
  // Records the state handed to the remixer on each call, which shows both the seed and the number
  // of calls.
  std::vector<std::uint64_t> seeds;
  const ClipRemixer remix = [&](Clip clip, std::uint64_t& state) {
    seeds.push_back(state);
    state = state * 6364136223846793005ull + 1;
    // The shift leaves the upper 24 bits and the division by 2^24 brings them into the range from
    // 0 up to but not including 1. A float holds 24-bit integers exactly, so nothing rounds up to
    // 1.
    clip.param_a = static_cast<float>(state >> 40) / static_cast<float>(1 << 24);
    clip.name += " remix";
    return clip;
  };
  a.selection = GridCell{2, 0};
  EXPECT_TRUE(remix_into_next_column(a, {0, 2}, remix, 42));
  EXPECT_EQ(name_at(a, {0, 3}), "Tunnel remix");
  EXPECT_EQ(name_at(a, {0, 2}), "Tunnel") << "the source stays as it was";
  // One call, with the seed 42 passed through unchanged.
  EXPECT_EQ(seeds, std::vector<std::uint64_t>{42});
  EXPECT_EQ(a.selection, (GridCell{2, 0}));
  EXPECT_FALSE(remix_into_next_column(a, {0, 2}, ClipRemixer(), 42)) << "no remix service, no change";
  // {1,5} holds no clip, so there is nothing to vary even though a remixer is given.
  EXPECT_FALSE(remix_into_next_column(a, {1, 5}, remix, 42));

  // The seed: nanoseconds since 1970, at least 1, mixed with the golden-ratio constant.
  using namespace std::chrono;
  const system_clock::time_point epoch{};
  // At the epoch the count is 0 and is raised to 1 before the XOR; times before the epoch are
  // negative and end at the same value.
  EXPECT_EQ(remix_seed(epoch), 1ull ^ 0x9E3779B97F4A7C15ull);
  EXPECT_EQ(remix_seed(epoch - seconds(5)), 1ull ^ 0x9E3779B97F4A7C15ull);
  EXPECT_EQ(remix_seed(epoch + nanoseconds(1000)), 1000ull ^ 0x9E3779B97F4A7C15ull);
  // XOR with a fixed constant keeps different times different, so remixes made a few milliseconds
  // apart start from different seeds.
  EXPECT_NE(remix_seed(system_clock::now()), remix_seed(system_clock::now() + milliseconds(3)));
}

// Selecting a layer keeps the selected column, so {2,5} becomes {0,5}. With no selection there is
// no column to keep and column 0 is used.
TEST(LayerHeaderLogic, SelectAndSide) {
  TestApp app;
  App& a = *app.app;
  a.selection = GridCell{2, 5};
  select_layer(a, 0);
  EXPECT_EQ(a.selection, (GridCell{0, 5}));
  EXPECT_EQ(a.inspector_tab, InspectorTab::Layer);
  a.selection.reset();
  a.inspector_tab = InspectorTab::Clip;
  select_layer(a, 1);
  EXPECT_EQ(a.selection, (GridCell{1, 0}));
  EXPECT_EQ(a.inspector_tab, InspectorTab::Layer);

  // The side goes round in a circle: none, A, B and back to none.
  EXPECT_EQ(next_side(std::nullopt), Side::A);
  EXPECT_EQ(next_side(Side::A), Side::B);
  EXPECT_EQ(next_side(Side::B), std::nullopt);
}

// ---- The thumbnail key ------------------------------------------------------------------------

struct Bytes {
  // Builds the expected key input by hand, independently of clip_thumbnail_key. Order and width of
  // the fields are part of the key, so a change to either there shows up as a mismatch.
  std::vector<std::uint8_t> data;
  Bytes& u8(std::uint8_t v) {
    data.push_back(v);
    return *this;
  }
  // Appends the lowest byte first, whatever the byte order of the machine: 0x01020304 becomes 04
  // 03 02 01.
  Bytes& u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) data.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  Bytes& u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) data.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  // The exact bits of the float, without the rounding to sixteenths. Values written this way
  // change the key on the smallest difference.
  Bytes& f32(float v) { return u32(std::bit_cast<std::uint32_t>(v)); }
  // Negative values go in as two's complement, so -1 becomes four bytes FF.
  Bytes& i32(std::int32_t v) { return u32(static_cast<std::uint32_t>(v)); }
  // Adds neither a length nor an end mark. Callers append 0xFF after it, a byte that does not
  // occur in UTF-8, so that two neighbouring texts cannot run together: "ab" and "c" differ from
  // "a" and "bc".
  Bytes& text(std::string_view s) {
    data.insert(data.end(), s.begin(), s.end());
    return *this;
  }
  // A path: its bytes, then their count.
  Bytes& path(std::string_view s) { return text(s).u64(s.size()); }
  // Setting bit 63 also means that the key cannot be 0.
  std::uint64_t key() const { return siphash13(data) | (std::uint64_t{1} << 63); }
};

TEST(ClipThumbnailKey, OneClipOfEachKindAgainstItsBytes) {
  // Appends the part shared by all kinds, after the source's own bytes: both knobs, then red,
  // green and blue, already in sixteenths. The expected numbers are written out instead of being
  // computed with sixteenths().
  auto knobs = [](Bytes b, std::int32_t a, std::int32_t pb, std::int32_t r, std::int32_t g, std::int32_t bl) {
    return b.i32(a).i32(pb).i32(r).i32(g).i32(bl).key();
  };
  Clip generator = named_clip("Tunnel", Generator::Tunnel);
  generator.param_a = 0.5f;     // 8
  generator.param_b = 0.03125f; // 0.5 sixteenths: away from zero, 1
  generator.color = {0.2f, 0.8f, 1.0f};  // 3.2 -> 3, 12.8 -> 13, 16
  // The leading byte 0 marks a generator, and the generator itself follows as a float, 3.0 for
  // Tunnel. The kind byte keeps sources of different kinds apart even if the rest of their bytes
  // agree.
  EXPECT_EQ(clip_thumbnail_key(generator), knobs(Bytes().u8(0).f32(3.0f), 8, 1, 3, 13, 16));

  Clip shader = named_clip("AI", testing_support::named_shader("Rings", "fn shade() {}"));
  shader.param_a = -0.03125f;  // -0.5 -> -1
  shader.param_b = 0.0f;
  // The shader counts by its code; the name "Rings" is missing from the expected bytes. The
  // untouched colour is 1.0 in each channel, hence 16 three times.
  EXPECT_EQ(clip_thumbnail_key(shader), knobs(Bytes().u8(1).text("fn shade() {}").u8(0xFF), -1, 0, 16, 16, 16));

  Clip image = named_clip("pic", ImageFile{"/media/pic.png"});
  EXPECT_EQ(clip_thumbnail_key(image), knobs(Bytes().u8(2).path("/media/pic.png"), 8, 0, 16, 16, 16));

  Clip video = named_clip("loop", VideoFile{"/media/loop.mp4"});
  EXPECT_EQ(clip_thumbnail_key(video), knobs(Bytes().u8(3).path("/media/loop.mp4"), 8, 0, 16, 16, 16));

  // The input values are rounded like the knobs: 0.25 gives 4, -2 gives -32, and 1/32 is half a
  // sixteenth and goes up to 1.
  Clip isf = named_clip("waves", IsfClip{"/isf/waves.fs", {0.25f, -2.0f, 1.0f / 32.0f}});
  EXPECT_EQ(clip_thumbnail_key(isf), knobs(Bytes().u8(4).path("/isf/waves.fs").i32(4).i32(-32).i32(1), 8, 0, 16, 16, 16));

  TextClip words;
  words.text = "HELLO\nWORLD";
  words.font = "DejaVu Sans";
  words.size = 0.16f;
  words.align = TextAlign::Right;
  words.bold = true;
  words.outline = 0.25f;
  words.shadow = false;
  // Set to show that the motion has no place in the expected bytes below, which end with the
  // shadow flag.
  words.motion = TextMotion::Pop;
  Clip text = Clip::text(words);  // knob A 0.3 -> 4.8 -> 5
  EXPECT_EQ(clip_thumbnail_key(text),
            knobs(Bytes().u8(5).text("HELLO\nWORLD").u8(0xFF).text("DejaVu Sans").u8(0xFF).f32(0.16f).u8(2).u8(1)
                      .f32(0.25f).u8(0),
                  5, 8, 16, 16, 16));

  // Speed, playback, effects, the name and a text's motion and advance are not part of it.
  Clip other = generator;
  other.speed = 3.0f;
  other.name = "Renamed";
  other.playback.reverse = true;
  other.effects.push_back(Effect{});
  EXPECT_EQ(clip_thumbnail_key(other), clip_thumbnail_key(generator));
  TextClip moved = words;
  moved.motion = TextMotion::Wipe;
  moved.advance = LineAdvance::every_beats(4);
  EXPECT_EQ(clip_thumbnail_key(Clip::text(moved)), clip_thumbnail_key(text));
  // A knob that moves by a sixteenth does change it.
  other.param_a += 1.0f / 16.0f;
  EXPECT_NE(clip_thumbnail_key(other), clip_thumbnail_key(generator));
}

// Covers the rounding on both sides of a half and the values a plain conversion cannot handle:
// turning not-a-number or a float beyond the 32-bit range into an integer is undefined in C++.
// 0.0312 x 16 is 0.4992 and gives 0, while 0.03125 x 16 is exactly 0.5 and gives 1.
TEST(ClipThumbnailKey, Sixteenths) {
  const struct {
    float value;
    std::int32_t expected;
  } cases[] = {
      {0.0f, 0},
      {1.0f, 16},
      {0.03125f, 1},     // a half: away from zero
      {-0.03125f, -1},
      {0.09375f, 2},     // 1.5
      {0.0312f, 0},      // just under a half
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {std::numeric_limits<float>::infinity(), std::numeric_limits<std::int32_t>::max()},
      {-std::numeric_limits<float>::infinity(), std::numeric_limits<std::int32_t>::min()},
      {1e30f, std::numeric_limits<std::int32_t>::max()},
      {-1e30f, std::numeric_limits<std::int32_t>::min()},
  };
  for (const auto& k : cases) EXPECT_EQ(sixteenths(k.value), k.expected) << k.value;
}

}  // namespace
}  // namespace kv
