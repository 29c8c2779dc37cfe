/*
 * Tests saving, opening and replacing compositions against real files in a scratch folder, with
 * file dialogs answered by the test. Most failure cases follow one pattern: take a copy of the
 * App's state, provoke the failure, then check the status text and that the copy still matches.
 * The success cases check that file, path, saved text and clock agree afterwards. Failures are
 * made with real obstacles, such as a folder in the temporary file's place, a pipe or an oversized
 * file.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "app/app_test_support.h"
#include "app/change_detection.h"

namespace kv {
namespace {

using namespace testing_support;

// Only the last extension is replaced, so "a.b.json" keeps its "a.b". Targets that differ only in
// their extension share one temporary path.
TEST(TempSavePath, ReplacesTheExtensionBesideTheTarget) {
  struct Case {
    fs::path target, temp;
  };
  const Case cases[] = {
      {"/shows/show.kavaleon", "/shows/show.kavaleon.tmp"},
      {"/shows/show.json", "/shows/show.kavaleon.tmp"},
      {"/shows/show", "/shows/show.kavaleon.tmp"},
      {"/shows/a.b.json", "/shows/a.b.kavaleon.tmp"},
  };
  for (const Case& test : cases) EXPECT_EQ(temp_save_path(test.target), test.temp) << test.target;
}

class CompositionFilesTest : public ::testing::Test {
 protected:
  // The state a failed action must leave alone.
  struct Kept {
    Composition composition;
    std::optional<fs::path> file_path;
    std::string saved_json;
    std::uint64_t edit_counter;
  };
  // Copies the values in the order in which Kept declares them. Being copies, they show any later
  // change to the App.
  Kept kept() const { return {app.app->composition, app.app->file_path, app.app->saved_json, app.app->edit_counter}; }
  void expect_kept(const Kept& before, const std::string& what) {
    EXPECT_EQ(app->composition, before.composition) << what;
    EXPECT_EQ(app->file_path, before.file_path) << what;
    EXPECT_EQ(app->saved_json, before.saved_json) << what;
    EXPECT_EQ(app->edit_counter, before.edit_counter) << what;
  }
  TestApp app;
};

TEST_F(CompositionFilesTest, SaveGoesThroughTheTemporaryFileAndKeepsTheChosenName) {
  fs::path target = app.scratch / "show.json";
  // Gives the failed save something to destroy: the old text must still be there afterwards.
  write_text_file(target, "the previous show");
  // A folder in the temporary file's place makes that step fail, as a read-only folder would
  // for a user who is not root.
  fs::create_directory(app.scratch / "show.kavaleon.tmp");
  app->composition.name = "Friday";
  // Taken after the rename, so the unsaved name is part of what the failure must keep.
  Kept before = kept();

  app->save_composition_to(target);
  EXPECT_TRUE(app->status.starts_with("Could not save " + target.string() + ": ")) << app->status;
  EXPECT_EQ(read_text_file(target), "the previous show");
  expect_kept(before, "failed save");

  // With the obstacle gone the same call succeeds, which shows that the folder alone caused the
  // failure.
  fs::remove(app.scratch / "show.kavaleon.tmp");
  app->save_composition_to(target);
  EXPECT_EQ(app->status, "Saved " + target.string());
  EXPECT_EQ(parse_composition_json(read_text_file(target))->name, "Friday");
  EXPECT_FALSE(fs::exists(app.scratch / "show.kavaleon.tmp"));
  EXPECT_EQ(app->file_path, target);
  EXPECT_FALSE(app->has_unsaved_changes());
}

TEST_F(CompositionFilesTest, SaveBelowAFileFailsAndLeavesNothingBehind) {
  write_text_file(app.scratch / "plain.txt", "x");
  // The parent of this path is a regular file, so neither the target nor a temporary file beside
  // it can be created.
  fs::path target = app.scratch / "plain.txt" / "show.kavaleon";
  Kept before = kept();
  app->save_composition_to(target);
  EXPECT_TRUE(app->status.starts_with("Could not save " + target.string() + ": ")) << app->status;
  expect_kept(before, "save below a file");
  EXPECT_EQ(read_text_file(app.scratch / "plain.txt"), "x");
}

TEST_F(CompositionFilesTest, OpenFailuresChangeNothing) {
  std::string good = *default_composition().to_json_pretty();
  struct Case {
    const char* name;
    std::optional<std::string> content;  // none: no such file
  };
  // The byte E9 followed by a quote is not valid UTF-8, half.kavaleon breaks off in the middle of
  // its JSON, and list.json is valid JSON but an array instead of an object.
  const Case cases[] = {
      {"latin1.kavaleon", std::string("{\"name\": \"Caf\xe9\"}")},
      {"notes.kavaleon", std::string("these are my notes")},
      {"half.kavaleon", good.substr(0, good.size() / 2)},
      {"list.json", std::string("[1, 2, 3]")},
      {"missing.kavaleon", std::nullopt},
  };
  app->composition.bpm = 133;  // something unsaved that must survive
  for (const Case& test : cases) {
    fs::path path = app.scratch / test.name;
    if (test.content) write_text_file(path, *test.content);
    Kept before = kept();
    app->open_composition_from(path);
    EXPECT_TRUE(app->status.starts_with("Could not open " + path.string() + ": ")) << app->status;
    // The prefix alone is not enough: a reason must follow it.
    EXPECT_GT(app->status.size(), ("Could not open " + path.string() + ": ").size()) << test.name;
    expect_kept(before, test.name);
  }
  app->open_composition_from(app.scratch.path());
  EXPECT_TRUE(app->status.starts_with("Could not open ")) << app->status;
}

// Opens the write end of a pipe now and then until stopped, so that a reader that waits for a
// writer (which it must not) ends instead of holding the test for ever.
class PipeWriter {
 public:
  explicit PipeWriter(fs::path pipe)
      : thread_([this, pipe = std::move(pipe)] {
          while (!stop_) {
            // With O_NONBLOCK, opening for writing fails at once while nobody reads, so this
            // thread never hangs. If a reader is waiting, the open succeeds and the close gives it
            // end of file.
            int fd = ::open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) ::close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
          }
        }) {}
  ~PipeWriter() {
    // Must come before the join, since the loop ends only when it sees this flag.
    stop_ = true;
    thread_.join();
  }

 private:
  // Declared before thread_ on purpose: the thread starts during construction and reads this flag
  // straight away.
  std::atomic<bool> stop_ = false;
  std::thread thread_;
};

TEST_F(CompositionFilesTest, OnlyRegularFilesWithinTheLimitAreRead) {
  const fs::path pipe = app.scratch / "pipe.kavaleon";
  // The pipe must exist before the writer starts, because its open call does not create files.
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  PipeWriter writer(pipe);
  const fs::path huge = app.scratch / "huge.kavaleon";
  write_text_file(huge, "");
  // One byte over the limit is the smallest size that has to be refused.
  fs::resize_file(huge, kMaxCompositionFileBytes + 1);  // sparse: takes no room on the disk
  struct Case {
    fs::path path;
    std::string reason;
  };
  // Reading /dev/zero never reaches an end and opening the pipe could wait for a writer, so both
  // must be recognised by their type and not by reading them.
  const Case cases[] = {
      {pipe, "it is a pipe, not a file"},
      {"/dev/zero", "it is a device, not a file"},
      {huge, "it is larger than 256 MiB, the most this program reads"},
      {app.scratch.path(), "it is a folder, not a file"},
  };
  app->composition.bpm = 133;  // something unsaved that must survive
  for (const Case& test : cases) {
    const std::string expected = "Could not open " + test.path.string() + ": " + test.reason;
    Kept before = kept();
    app->open_composition_from(test.path);
    EXPECT_EQ(app->status, expected) << "command line";
    expect_kept(before, test.path.string());

    // Cleared so that the check below cannot pass on the text left by the first attempt.
    app->status.clear();
    app.dialogs.answer({test.path});
    app->run_file_dialog(DialogRequest::open_composition());
    ASSERT_TRUE(finish_dialog(*app.app));
    EXPECT_EQ(app->status, expected) << "dialog";
    expect_kept(before, test.path.string());
  }
}

// A composition beyond the grid limits: `columns` columns, `layers` layers, and one clip in
// the last column of the top layer (cut by either limit).
Composition oversized(std::uint64_t columns, std::size_t layers) {
  Composition c = default_composition();
  c.columns = 3;  // new layers get this many cells
  while (c.layers.size() < layers) add_layer(c);
  // Set only after the layers are added, so 100000 columns do not mean 100000 cells in every
  // layer.
  c.columns = columns;
  // At most 400 cells are really made, which is enough to pass the limit: with 100000 columns the
  // clip sits at index 399, beyond the last kept index, 255.
  c.layers.back().clips.resize(std::min<std::uint64_t>(columns, 400));
  c.layers.back().clips.back() = named_clip("far out");
  return c;
}

TEST(LimitsCutText, SaysWhatDoesNotFit) {
  struct Case {
    Composition composition;
    std::optional<std::string> text;
  };
  // This row is longer than the composition's column count, so the clip at index 10 is lost
  // although neither grid limit is exceeded.
  Composition long_row = default_composition();
  long_row.layers[0].clips.resize(12);
  long_row.layers[0].clips[10] = named_clip("beyond the columns");
  // 256 by 64 is the largest grid that fits, with its clip in the very last cell, so nothing is
  // reported. In the 300 by 70 case the clip lies beyond both limits but is counted once.
  const Case cases[] = {
      {default_composition(), std::nullopt},
      {oversized(256, 64), std::nullopt},
      {oversized(100000, 3), "256 of 100000 columns kept, 1 clip left out"},
      {oversized(8, 100000), "64 of 100000 layers kept, 1 clip left out"},
      {oversized(300, 70), "256 of 300 columns and 64 of 70 layers kept, 1 clip left out"},
      {long_row, "1 clip left out"},
  };
  for (const Case& test : cases) {
    EXPECT_EQ(limits_cut_text(test.composition), test.text) << test.composition.columns << " x "
                                                            << test.composition.layers.size();
  }
}

TEST_F(CompositionFilesTest, OpeningAnOversizedFileSaysWhatWasCut) {
  fs::path path = app.scratch / "wide.kavaleon";
  write_text_file(path, *oversized(100000, 100000).to_json());
  app->open_composition_from(path);
  EXPECT_EQ(app->status, "Opened " + path.string() +
                             ", cut to fit: 256 of 100000 columns and 64 of 100000 layers kept, 1 clip left out; a save "
                             "writes only what was kept.");
  EXPECT_EQ(app->composition.columns, 256u);
  EXPECT_EQ(app->composition.layers.size(), 64u);
}

TEST_F(CompositionFilesTest, OpenInstallsTheClampedShowAsSaved) {
  Composition big = default_composition();
  big.columns = 300;
  // The added cells are empty, so the expected status names columns and layers but no clips left
  // out.
  for (Layer& layer : big.layers) layer.clips.resize(300);
  while (big.layers.size() < 100) add_layer(big);
  big.bpm = 999;
  fs::path path = app.scratch / "big.kavaleon";
  write_text_file(path, *big.to_json_pretty());
  // Differs from the first cell, so the check below proves that opening resets the selection.
  app->selection = GridCell{2, 5};

  app->open_composition_from(path);
  EXPECT_EQ(app->status, "Opened " + path.string() +
                             ", cut to fit: 256 of 300 columns and 64 of 100 layers kept; a save writes only what was kept.");
  EXPECT_EQ(app->composition.columns, 256u);
  EXPECT_EQ(app->composition.layers.size(), 64u);
  EXPECT_FLOAT_EQ(app->composition.bpm, 400.0f);
  EXPECT_FLOAT_EQ(app->clock.bpm(), 400.0f);
  EXPECT_EQ(app->file_path, path);
  EXPECT_EQ(app->edit_counter, 1u);
  EXPECT_EQ(app->selection, (GridCell{0, 0}));
  // The saved text is taken from the clamped composition, not from the file, so the cutting itself
  // does not count as an unsaved change.
  EXPECT_FALSE(app->has_unsaved_changes());
  app->composition.bpm = 128;
  EXPECT_TRUE(app->has_unsaved_changes());
}

TEST_F(CompositionFilesTest, NewWithoutChangesIsImmediateAndSaveThenAsksForAPath) {
  fs::path path = app.scratch / "show.kavaleon";
  app->save_composition_to(path);
  app->composition.name = "Changed";
  // Leaves a show that is saved yet differs from the default one, so New needs no question and the
  // comparison below proves the replacement.
  app->save_composition_to(path);
  ASSERT_EQ(app->file_path, path);

  app->confirm_new_or_open(PendingAction::New);
  EXPECT_FALSE(app->confirm_discard);
  EXPECT_EQ(app->status, "New composition");
  EXPECT_EQ(app->composition, default_composition());
  EXPECT_FALSE(app->file_path);

  // New has cleared the file path, so a plain save has to ask for one.
  app->save_composition(false);
  app->save_composition(false);  // a second Ctrl+S while the dialog is open
  ASSERT_TRUE(finish_dialog(*app.app));
  auto shown = app.dialogs.shown();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].kind, platform::FileDialogKind::SaveFile);
  EXPECT_EQ(shown[0].suggested_name, "Untitled.kavaleon");
}

TEST_F(CompositionFilesTest, UnsavedChangesDialogGuardsNewAndOpen) {
  fs::path blocked = app.scratch / "blocked.kavaleon";
  fs::create_directory(app.scratch / "blocked.kavaleon.tmp");
  // A successful save sets the saved text first, so the tempo change below is a real difference
  // from it.
  app->save_composition_to(app.scratch / "ok.kavaleon");
  app->file_path = blocked;  // its next save will fail
  app->composition.bpm = 101;

  app->confirm_new_or_open(PendingAction::New);
  ASSERT_EQ(app->confirm_discard, PendingAction::New);
  app->resolve_unsaved_changes(UnsavedChoice::Cancel);
  EXPECT_FALSE(app->confirm_discard);
  EXPECT_FLOAT_EQ(app->composition.bpm, 101.0f);

  app->confirm_new_or_open(PendingAction::New);
  app->resolve_unsaved_changes(UnsavedChoice::SaveAndContinue);
  EXPECT_EQ(app->confirm_discard, PendingAction::New) << "a failed save keeps the question open";
  EXPECT_TRUE(app->status.starts_with("Could not save ")) << app->status;

  fs::remove(app.scratch / "blocked.kavaleon.tmp");
  // The question is still pending from the failed attempt, so the same choice can simply be made
  // again.
  app->resolve_unsaved_changes(UnsavedChoice::SaveAndContinue);
  EXPECT_FALSE(app->confirm_discard);
  EXPECT_EQ(app->status, "New composition");
  // The old show, with its tempo of 101, reached the file before New replaced it.
  EXPECT_FLOAT_EQ(parse_composition_json(read_text_file(blocked))->bpm, 101.0f);

  app->composition.bpm = 102;
  app->confirm_new_or_open(PendingAction::Open);
  // Discarding only opens the file dialog; the composition is not touched until a file is read, so
  // cancelling there keeps the 102.
  app->resolve_unsaved_changes(UnsavedChoice::Discard);
  EXPECT_FALSE(app->confirm_discard);
  ASSERT_TRUE(app->file_dialog);
  EXPECT_EQ(app->file_dialog->request, DialogRequest::open_composition());
  ASSERT_TRUE(finish_dialog(*app.app));  // cancelled: nothing changes
  EXPECT_FLOAT_EQ(app->composition.bpm, 102.0f);
}

}  // namespace
}  // namespace kv
