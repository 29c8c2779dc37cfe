// The grid edits on the App itself, without a toolkit: the starter show has clips in columns
// 0 to 2 of layers 0 and 1 and in columns 0 and 1 of layer 2; layer 0 plays column 0.
#include <gtest/gtest.h>

#include <functional>

#include "app/app_test_support.h"

namespace kv {
namespace {

using testing_support::TestApp;
using Playing = std::optional<std::uint64_t>;

// One row of the table: an edit and the state expected from the starter show afterwards.
struct EditCase {
  const char* name;
  std::function<void(App&)> edit;
  // Its length is also the expected number of layers, so a row needs an entry for each.
  std::vector<Playing> playing;          // per layer afterwards
  // Separates a restart from playing on, as both leave the same column in `playing`.
  std::vector<std::uint64_t> triggered;  // how often each layer was triggered by the edit
  std::vector<GridCell> empty;           // cells that hold no clip afterwards
  std::vector<GridCell> filled;          // cells that hold a clip afterwards
};

TEST(GridEdits, EachEditActsOnTheComposition) {
  const Playing none;
  // Moves and puts into a playing cell expect no trigger, while a trigger on the playing clip
  // expects one.
  const EditCase cases[] = {
      {"column 2 starts the layers with a clip there and stops the others",
       [](App& app) { app.trigger_column(2); }, {2, 2, none}, {1, 1, 0}, {}, {}},
      {"a column beyond the grid changes nothing", [](App& app) { app.trigger_column(8); }, {0, none, none},
       {0, 0, 0}, {}, {}},
      {"a playing clip restarts", [](App& app) { app.trigger_clip({0, 0}); }, {0, none, none}, {1, 0, 0}, {}, {}},
      {"an empty or missing cell plays nothing",
       [](App& app) {
         // Three ways to have nothing to play: an empty cell, a layer that does not exist and a
         // column that does not exist.
         app.trigger_clip({2, 2});
         app.trigger_clip({9, 0});
         app.trigger_clip({0, 99});
       },
       {0, none, none}, {0, 0, 0}, {}, {}},
      {"toggle stops the playing cell", [](App& app) { app.toggle_clip({0, 0}); }, {none, none, none}, {0, 0, 0},
       {}, {}},
      {"toggle plays another cell", [](App& app) { app.toggle_clip({1, 1}); }, {0, 1, none}, {0, 1, 0}, {}, {}},
      {"stop all", [](App& app) { app.stop_all(); }, {none, none, none}, {0, 0, 0}, {}, {}},
      {"stop one layer; a missing layer is ignored",
       [](App& app) {
         // Stops the playing layer first, then names a missing one, which must neither fail nor
         // affect the others.
         app.stop_layer(0);
         app.stop_layer(7);
       },
       {none, none, none}, {0, 0, 0}, {}, {}},
      {"clearing the playing cell stops its layer", [](App& app) { app.clear_cell({0, 0}); }, {none, none, none},
       {0, 0, 0}, {{0, 0}}, {{0, 1}}},
      {"clearing another cell leaves the layer playing", [](App& app) { app.clear_cell({0, 1}); },
       {0, none, none}, {0, 0, 0}, {{0, 1}}, {{0, 0}}},
      {"moving the playing clip stops its layer; the target is not retriggered",
       [](App& app) { app.move_clip({0, 0}, {2, 2}); }, {none, none, none}, {0, 0, 0}, {{0, 0}}, {{2, 2}}},
      {"moving onto the playing cell keeps it playing without a trigger",
       [](App& app) { app.move_clip({1, 2}, {0, 0}); }, {0, none, none}, {0, 0, 0}, {{1, 2}}, {{0, 0}}},
      {"a clip moved onto its own cell or a missing one stays",
       [](App& app) {
         // The same cell as source and target must keep its clip, and so must a source whose
         // target column 50 does not exist: the move is refused before the clip is taken out.
         app.move_clip({0, 1}, {0, 1});
         app.move_clip({0, 1}, {0, 50});
       },
       {0, none, none}, {0, 0, 0}, {}, {{0, 1}}},
      {"a clip put into the playing cell shows without a trigger",
       [](App& app) { app.put_clip({0, 0}, testing_support::named_clip("new")); }, {0, none, none}, {0, 0, 0}, {},
       {{0, 0}}},
  };
  for (const EditCase& k : cases) {
    SCOPED_TRACE(k.name);
    TestApp app;
    // The counts before the edit; the difference afterwards is what the edit itself triggered,
    // whatever the show started with.
    std::vector<std::uint64_t> counts;
    for (const Layer& layer : app->composition.layers) counts.push_back(layer.trigger_count);
    k.edit(*app.app);
    const Composition& c = app->composition;
    // Ends the test on a different number of layers, since the loop indexes the expected lists and
    // the saved counts by layer.
    ASSERT_EQ(c.layers.size(), k.playing.size());
    for (size_t i = 0; i < c.layers.size(); ++i) {
      EXPECT_EQ(c.layers[i].playing, k.playing[i]) << "layer " << i;
      EXPECT_EQ(c.layers[i].trigger_count - counts[i], k.triggered[i]) << "layer " << i;
    }
    // Checks just the cells a row lists; rows about playing alone leave both lists empty.
    for (GridCell cell : k.empty) EXPECT_FALSE(app->cell_holds_clip(cell)) << cell.layer << "," << cell.column;
    for (GridCell cell : k.filled) EXPECT_TRUE(app->cell_holds_clip(cell)) << cell.layer << "," << cell.column;
  }
}

// Follows one clip by its name through a put and a move, where the table above checks only that
// cells are filled or empty.
TEST(GridEdits, PutAndMoveCarryTheClip) {
  TestApp app;
  app->put_clip({2, 5}, testing_support::named_clip("put"));
  EXPECT_EQ(app->composition.layers[2].clips[5]->name, "put");
  // Crosses from layer 2 to layer 0 and into the last column, so both parts of the target cell
  // matter.
  app->move_clip({2, 5}, {0, 7});
  EXPECT_FALSE(app->cell_holds_clip({2, 5}));
  EXPECT_EQ(app->composition.layers[0].clips[7]->name, "put");
  app->put_clip({5, 0}, testing_support::named_clip("nowhere"));  // no such layer: ignored
  EXPECT_EQ(app->composition.layers.size(), 3u);
}

// The selection is on layer 0 and layer 1 is deleted, so the selection goes even when its own
// layer remains.
TEST(GridEdits, DeletingALayerClearsTheSelection) {
  TestApp app;
  const std::uint64_t kept = app->composition.layers[2].id;
  app->selection = GridCell{0, 3};
  app->delete_layer(1);
  ASSERT_EQ(app->composition.layers.size(), 2u);
  // The former layer 2 has moved to index 1, recognised by its id.
  EXPECT_EQ(app->composition.layers[1].id, kept);
  EXPECT_FALSE(app->selection.has_value());

  // Selects again so that the refused deletion has something it could wrongly clear.
  app->selection = GridCell{0, 0};
  app->delete_layer(5);  // no such layer: nothing changes
  EXPECT_EQ(app->composition.layers.size(), 2u);
  EXPECT_EQ(app->selection, (GridCell{0, 0}));
}

}  // namespace
}  // namespace kv
