// The library's actions on the App: a clip into the selected cell (placed, played, reported
// without a selection), built-in drops onto the grid, and the media folders' walk on its worker:
// the frame goes on while a slow folder is walked, a rescan asked for meanwhile replaces the
// stale list, notices reach the status line, a refused thread is reported.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "app/app_test_support.h"
#include "app/grid_actions.h"
#include "library/library.h"
#include "platform/thread.h"

namespace kv {
namespace {

using namespace testing_support;

// GoogleTest makes a new fixture for each test, so a composition, selection or status changed in
// one test never reaches the next. The two walk tests create an App of their own and take only the
// scratch directory from this one.
struct LibraryActions : ::testing::Test {
  TestApp app{false};
};

TEST_F(LibraryActions, PutInSelectedSlotPlacesPlaysOrReports) {
  struct Case {
    const char* what;
    std::optional<GridCell> selection;
    bool play;
    bool placed;
  };
  const Case cases[] = {{"click", GridCell{1, 2}, false, true},
                        {"double-click", GridCell{1, 2}, true, true},
                        {"no selection", std::nullopt, true, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Set afresh each round: the clip placed by "click" would otherwise still lie in the cell when
    // "double-click" starts.
    app->composition = default_composition();
    app->selection = c.selection;
    const Composition before = app->composition;
    const std::uint64_t triggers = before.layers[1].trigger_count;
    app->put_in_selected_slot(library_entry_clip(BUILTIN_LIBRARY[0]), c.play);
    if (!c.placed) {
      EXPECT_EQ(app->status, "Select a clip slot first, or drag the clip onto one.");
      // The call returns before it places or triggers anything, so even with play set the whole
      // composition stays equal to the copy.
      EXPECT_EQ(app->composition, before);
      continue;
    }
    EXPECT_EQ(app->status, "Added \"Text / Lyrics\"");
    const std::optional<Clip>& cell = app->composition.layers[1].clips[2];
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->name, "Text / Lyrics");
    EXPECT_EQ(std::get<TextClip>(cell->source).text, "YOUR TEXT");
    const Layer& layer = app->composition.layers[1];
    if (c.play) {
      // playing holds the column, so the cell {1, 2} gives layer 1 the value 2.
      EXPECT_EQ(layer.playing, std::optional<std::uint64_t>(2));
      EXPECT_EQ(layer.clip_time, 0.0);
      EXPECT_EQ(layer.trigger_count, triggers + 1);
    } else {
      EXPECT_EQ(layer.playing, before.layers[1].playing);
      EXPECT_EQ(layer.trigger_count, triggers);
    }
  }
}

TEST_F(LibraryActions, BuiltinDropsMakeTheEntrysClip) {
  app->composition = default_composition();
  GridAction action;
  action.drops.push_back({DragPayload::library_item(90), GridCell{0, 1}});
  // The first index past the table, aimed at a cell that holds a clip.
  action.drops.push_back({DragPayload::library_item(kBuiltinLibrarySize), GridCell{0, 2}});
  // Without a clip here beforehand, the check below that the cell is empty would prove nothing.
  ASSERT_TRUE(app->composition.layers[0].clips[2]);
  apply_grid_action(*app.app, action, [](std::size_t index) -> std::optional<Clip> {
    return library_entry_clip(BUILTIN_LIBRARY.at(index));
  });
  ASSERT_TRUE(app->composition.layers[0].clips[1]);
  EXPECT_EQ(*app->composition.layers[0].clips[1], library_entry_clip(BUILTIN_LIBRARY[90]));
  EXPECT_FALSE(app->composition.layers[0].clips[2]) << "an index past the table names no clip and empties the cell";
  // The selection ends on the last drop's cell, though that drop emptied it.
  EXPECT_EQ(app->selection, (GridCell{0, 2}));
}

// A scanner that waits until the test lets it go, counting its walks.
struct GatedScanner {
  // Guards open and walks, which the worker and the test's thread both touch.
  std::mutex mutex;
  std::condition_variable changed;
  bool open = false;
  int walks = 0;
  // The returned function keeps a pointer to this object, so the gate must outlive every walk that
  // uses it.
  MediaScanner scanner() {
    return [this](const std::vector<fs::path>& folders) {
      std::unique_lock lock(mutex);
      // The wait tests open itself, so a release that comes before the walk is not lost. Nothing
      // shuts the gate again: later walks pass straight through.
      changed.wait(lock, [&] { return open; });
      ++walks;
      MediaScan scan;
      for (const fs::path& folder : folders) {
        // One item per folder, so the resulting list shows which folders the walk was given.
        scan.items.push_back(folder / "clip.png");
        scan.tags.push_back(MediaTag::Image);
      }
      if (folders.empty()) scan.notices.push_back("nothing to walk");
      return scan;
    };
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
};

TEST_F(LibraryActions, TheWalkRunsBesideTheFramesAndTheNewestFoldersWin) {
  GatedScanner gate;
  AppContext context;
  context.secrets = std::make_unique<platform::MemorySecretStore>();
  context.settings_backup_dir = app.scratch / "aside";
  context.media_scanner = gate.scanner();
  std::unique_ptr<App> scanning = App::create(std::move(context));
  // The walk at start has not finished: the App is made and its frames go on regardless.
  EXPECT_TRUE(scanning->media_scan_running());
  EXPECT_FALSE(scanning->poll_media_scan());
  EXPECT_TRUE(scanning->media_items.empty());

  // Folders added while it runs: the walk of the old list must not win.
  scanning->media_folders = {"/a", "/b"};
  // The first walk is still held at the gate, so this call and the removal below only mark that
  // another walk is due. Both requests share that one mark: when the first walk's list arrives it
  // is dropped, and a single new walk runs over {"/b"}.
  scanning->rescan_media();
  scanning->remove_media_folder(0);
  gate.release();
  ASSERT_TRUE(finish_media_scan(*scanning));
  EXPECT_EQ(scanning->media_items, std::vector<fs::path>{"/b/clip.png"});
  EXPECT_EQ(scanning->media_tags.size(), 1u);
  EXPECT_EQ(gate.walks, 2) << "the stale walk, then one over the folders as they are now";

  // Takes out "/b", the last folder, and starts a walk over an empty list, which yields the
  // notice.
  scanning->remove_media_folder(0);
  scanning->remove_media_folder(5);  // no such folder: nothing happens
  ASSERT_TRUE(finish_media_scan(*scanning));
  EXPECT_TRUE(scanning->media_items.empty());
  EXPECT_EQ(scanning->status, "nothing to walk");

  platform::refuse_thread_starts_for_tests(true);
  // The refused start returns before a receiver is stored, so no scan counts as running and a
  // later rescan is not held up.
  scanning->rescan_media();
  platform::refuse_thread_starts_for_tests(false);
  EXPECT_FALSE(scanning->media_scan_running());
  EXPECT_EQ(scanning->status, "failed to spawn media scan thread");
}

TEST_F(LibraryActions, TheWalkMakesEachTilesClipSoThatFramesNeverReadTheFiles) {
  // Atomic because the callback that sets it may run on the walk's thread while this one goes on.
  std::atomic<bool> read_by_this_thread{false};
  const std::thread::id ui_thread = std::this_thread::get_id();
  AppContext context;
  context.secrets = std::make_unique<platform::MemorySecretStore>();
  context.settings_backup_dir = app.scratch / "aside";
  context.media_scanner = [](const std::vector<fs::path>&) {
    MediaScan scan;
    scan.items = {"/shaders/spiral.fs", "/pictures/still.png"};
    scan.tags = {MediaTag::Isf, MediaTag::Image};
    return scan;
  };
  // Installed before the App is made, so a read on this thread during creation would be caught as
  // well as one while polling.
  context.isf_defaults = [&](const fs::path&) -> std::optional<std::vector<float>> {
    if (std::this_thread::get_id() == ui_thread) read_by_this_thread = true;
    return std::vector<float>{0.25f, 0.5f};
  };
  std::unique_ptr<App> scanning = App::create(std::move(context));
  ASSERT_TRUE(finish_media_scan(*scanning));
  ASSERT_EQ(scanning->media_clips.size(), 2u);
  ASSERT_TRUE(scanning->media_clips[0] && scanning->media_clips[1]);
  // get_if gives null for a clip of another kind, so the test fails at the next line instead of
  // throwing.
  const auto* isf = std::get_if<IsfClip>(&scanning->media_clips[0]->source);
  ASSERT_NE(isf, nullptr);
  EXPECT_EQ(isf->values, (std::vector<float>{0.25f, 0.5f})) << "the tile draws the file's defaults";
  EXPECT_EQ(scanning->media_clips[1]->source.kind(), ClipSource::Kind::Image);
  EXPECT_FALSE(read_by_this_thread) << "the file's defaults are read on the walk's thread";
}

}  // namespace
}  // namespace kv
