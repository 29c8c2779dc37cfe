/*
 * Drives an App through imports, drops, free-cell searches, job clips and the FFmpeg download,
 * then checks the grid and the status texts left behind. The grid tests use the fixture's app,
 * which starts with three layers of eight columns, some already filled. Steps within a test build
 * on one another, so the cells expected later depend on the clips placed before. The download test
 * creates its own Apps with a fake downloader and polls them as the UI would.
 */
#include <gtest/gtest.h>

#include "app/app_test_support.h"

namespace kv {
namespace {

using namespace testing_support;

class MediaImportTest : public ::testing::Test {
 protected:
  // Gives the slot itself, for reading or overwriting. The indexes must lie inside the grid, and
  // the reference should not be kept across a call that can add columns or layers.
  std::optional<Clip>& cell(std::size_t layer, std::uint64_t column) {
    return app->composition.layers[layer].clips[column];
  }
  // Leaves the layer without a gap, so the next clip that needs a free cell has to add a column.
  void fill_layer(std::size_t layer) {
    for (auto& c : app->composition.layers[layer].clips) c = named_clip("full");
  }
  TestApp app;
};

TEST_F(MediaImportTest, ImportFillsConsecutiveCellsAndGrowsTheGrid) {
  cell(1, 6) = named_clip("old");
  app->selection = GridCell{2, 2};
  // The text file takes no column, so the three clips go to 6, 7 and 8, and the last needs a ninth
  // column.
  app->import_files({"/m/a.mp4", "/m/notes.txt", "/m/b.png", "/m/c.fs"}, 1, 6);
  EXPECT_EQ(app->status, "Imported 3 clip(s)");
  EXPECT_EQ(app->composition.columns, 9u);
  // A new column must lengthen all layers, not just the one imported into.
  for (const Layer& layer : app->composition.layers) EXPECT_EQ(layer.clips.size(), 9u);
  EXPECT_EQ(cell(1, 6)->name, "a");  // replaced
  EXPECT_EQ(cell(1, 6)->source.kind(), ClipSource::Kind::Video);
  EXPECT_EQ(cell(1, 7)->source.kind(), ClipSource::Kind::Image);
  EXPECT_EQ(cell(1, 8)->source.kind(), ClipSource::Kind::Isf);
  EXPECT_EQ(app->selection, (GridCell{2, 2}));
  EXPECT_FALSE(app->composition.layers[1].playing);

  // With nothing imported, the refusal text survives; above, the count had replaced it.
  app->import_files({"/m/notes.txt"}, 0, 0);
  EXPECT_EQ(app->status, "Unsupported file: /m/notes.txt");
}

TEST_F(MediaImportTest, ImportIntoNoLayersAddsOneAndPastTheLastLayerUsesTheLast) {
  app->composition.layers.clear();
  app->import_files({"/m/a.png"}, 5, 0);
  ASSERT_EQ(app->composition.layers.size(), 1u);
  EXPECT_TRUE(cell(0, 0));
  add_layer(app->composition);
  // Layer 7 is clamped to 1, the last of the two.
  app->import_files({"/m/b.png"}, 7, 1);
  EXPECT_TRUE(cell(1, 1));
}

TEST_F(MediaImportTest, NamesThatAreNotUnicodeAreRefusedWhereTheyEnter) {
  // A lone E9 byte is "é" in Latin-1 but not valid UTF-8.
  fs::path bad = fs::path("/m/caf\xe9.png");
  app->import_files({bad, "/m/ok.png"}, 0, 0);
  EXPECT_EQ(cell(0, 0)->name, "ok");
  EXPECT_EQ(app->status, "Imported 1 clip(s)");
  app->import_files({bad}, 0, 3);
  // The bytes EF BF BD are U+FFFD, the replacement character, shown in place of the bad byte.
  EXPECT_EQ(app->status, "Skipped /m/caf\xef\xbf\xbd.png: the file name is not valid Unicode.");
  EXPECT_FALSE(cell(0, 3));
  // Whatever entered, the show can still be saved.
  app->save_composition_to(app.scratch / "show.kavaleon");
  EXPECT_TRUE(app->status.starts_with("Saved ")) << app->status;
}

TEST_F(MediaImportTest, TheGridStopsGrowingAtItsLimits) {
  // The count and the clip vectors are set together, because importing checks the one and indexes
  // the other.
  app->composition.columns = kMaxColumns - 1;
  for (Layer& layer : app->composition.layers) layer.clips.resize(kMaxColumns - 1);
  // From 255 columns, the first file fits in column 254, the second adds column 255, and the third
  // would need a 257th column and is refused.
  app->import_files({"/m/a.png", "/m/b.png", "/m/c.png"}, 0, kMaxColumns - 2);
  EXPECT_EQ(app->composition.columns, kMaxColumns);
  EXPECT_TRUE(cell(0, kMaxColumns - 1));
  EXPECT_EQ(app->status, "Imported 2 clip(s). The grid is full: a composition has at most 256 columns.");

  EXPECT_FALSE(app->add_column_within_limits());
  while (app->composition.layers.size() < kMaxLayers) ASSERT_TRUE(app->add_layer_within_limits());
  EXPECT_FALSE(app->add_layer_within_limits());
  EXPECT_EQ(app->status, "The grid is full: a composition has at most 64 layers.");
  EXPECT_EQ(app->composition.layers.size(), kMaxLayers);
}

TEST_F(MediaImportTest, DroppedFilesGoUnderThePointerElseToTheSelectionElseTheFirstCell) {
  app->cell_rects = {{0, 0, 100, 50, {0, 0}}, {100, 100, 200, 150, {2, 3}}};
  app->selection = GridCell{1, 4};
  app->import_dropped_files({"/m/a.png"}, std::pair{200.0f, 150.0f});  // on the edge
  EXPECT_TRUE(cell(2, 3));
  // Outside both rectangles, so the selected cell {1, 4} is used.
  app->import_dropped_files({"/m/b.png"}, std::pair{500.0f, 500.0f});
  EXPECT_TRUE(cell(1, 4));
  app->import_dropped_files({"/m/c.png", ""}, std::nullopt);
  EXPECT_EQ(cell(1, 4)->name, "c");
  app->selection.reset();
  app->import_dropped_files({"/m/d.png"}, std::nullopt);
  EXPECT_EQ(cell(0, 0)->name, "d");
  app->status.clear();
  // The empty path is filtered out, so no import runs and the cleared status stays empty.
  app->import_dropped_files({""}, std::nullopt);
  EXPECT_EQ(app->status, "");
}

TEST_F(MediaImportTest, FreeSlotPrefersTheSelectedEmptyCellThenTheLayersFirstGap) {
  app->selection = GridCell{1, 3};
  EXPECT_EQ(app->free_slot(), (GridCell{1, 3}));
  cell(1, 3) = named_clip("taken");
  // Columns 0 to 2 of this layer are filled from the start, so with 3 taken the first gap is 4.
  EXPECT_EQ(app->free_slot(), (GridCell{1, 4}));
  app->selection = GridCell{9, 20};  // past the end of both
  fill_layer(2);
  // Layer 9 is clamped to 2, which is full, so column 8 is added.
  EXPECT_EQ(app->free_slot(), (GridCell{2, 8}));
  EXPECT_EQ(app->composition.columns, 9u);
  app->selection.reset();
  // Without a selection the search is in layer 0, whose first gap is column 3.
  EXPECT_EQ(app->free_slot(), (GridCell{0, 3}));
  app->composition.layers.clear();
  EXPECT_EQ(app->free_slot(), (GridCell{0, 0}));
  EXPECT_EQ(app->composition.layers.size(), 1u);
}

TEST_F(MediaImportTest, JobClipsLandInTheirCellOrTheLayersFirstGap) {
  std::uint64_t id = app->composition.layers[1].id;
  std::uint64_t counter = app->edit_counter;
  app->place_job_clip(id, 4, counter, named_clip("Nebula"));
  EXPECT_EQ(cell(1, 4)->name, "Nebula");
  EXPECT_EQ(app->ai_status, "Created \"Nebula\" - click it to play");
  EXPECT_EQ(app->selection, (GridCell{1, 4}));
  EXPECT_EQ(app->inspector_tab, InspectorTab::Clip);
  EXPECT_FALSE(app->composition.layers[1].playing);

  app->place_job_clip(id, 4, counter, named_clip("Second"));  // cell 4 is taken now
  // The search for a gap starts at column 0, so the clip lands to the left of the cell asked for.
  EXPECT_EQ(cell(1, 3)->name, "Second");
  fill_layer(1);
  app->place_job_clip(id, 4, counter, named_clip("Third"));
  EXPECT_EQ(cell(1, 8)->name, "Third");

  app->inspector_tab = InspectorTab::Layer;
  // Erasing the layer makes its id unknown, so the job is discarded although its counter is
  // unchanged.
  app->composition.layers.erase(app->composition.layers.begin() + 1);
  Composition before = app->composition;
  app->place_job_clip(id, 0, counter, named_clip("Late"));
  EXPECT_EQ(app->ai_status, "\"Late\" was discarded: the set changed while it was being made.");
  EXPECT_EQ(app->composition, before);
  EXPECT_EQ(app->inspector_tab, InspectorTab::Layer);
}

TEST_F(MediaImportTest, FfmpegDownloadReportsItsOutcome) {
  struct Case {
    Status outcome;
    std::string status;
  };
  const Case cases[] = {{Status{}, "FFmpeg ready."},
                        {fail("the archive holds no ffmpeg"), "FFmpeg download failed: the archive holds no ffmpeg"}};
  for (const Case& test : cases) {
    // A new App for each case, since the downloader is handed over through the context at
    // creation.
    AppContext context;
    context.secrets = std::make_unique<platform::MemorySecretStore>();
    context.settings_backup_dir = app.scratch / "unreadable";
    context.ffmpeg_downloader = [outcome = test.outcome] { return outcome; };
    std::unique_ptr<App> downloading = App::create(std::move(context));
    downloading->start_ffmpeg_download();
    // Holds even if the thread has already finished: only a poll brings its outcome into `status`.
    EXPECT_EQ(downloading->status, "Downloading FFmpeg...");
    // The deadline turns an outcome that never arrives into a failed check instead of an endless
    // loop.
    auto deadline = std::chrono::steady_clock::now() + kv::testing::kPatience;
    while (downloading->ffmpeg_download && std::chrono::steady_clock::now() < deadline) {
      downloading->poll_ffmpeg_download();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_FALSE(downloading->ffmpeg_download);
    EXPECT_EQ(downloading->status, test.status);
  }
}

}  // namespace
}  // namespace kv
