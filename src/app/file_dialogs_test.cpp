/*
 * Checks the dialog code at two levels. The first tests call dialog_spec and suggested_file_name
 * directly with tables of cases. The others drive a whole App whose dialog backend is scripted: a
 * test queues an answer or a failure, calls run_file_dialog, may change the composition while the
 * dialog counts as open, and then calls finish_dialog to have the result applied. What the user
 * would see is checked through the status line, the composition and the media folders.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "app/app_test_support.h"
#include "platform/thread.h"

namespace kv {
namespace {

using namespace testing_support;
using platform::FileDialogKind;

TEST(DialogSpec, EachRequestHasItsDialogAndFilter) {
  Composition c = default_composition();
  // Only the save request may pick this name up, as "Friday.kavaleon"; the other rows expect no
  // suggestion.
  c.name = "Friday";
  struct Case {
    DialogRequest request;
    FileDialogKind kind;
    std::string filter;
    std::vector<std::string> extensions;
    std::string suggested;
    std::string title;
  };
  // An empty filter, extension list or suggestion means that the request must leave that field
  // unset.
  const Case cases[] = {
      {DialogRequest::open_composition(), FileDialogKind::PickFile, "Kavaleon composition", {"kavaleon", "json"}, "",
       "Open"},
      {DialogRequest::save_composition(), FileDialogKind::SaveFile, "Kavaleon composition", {"kavaleon"},
       "Friday.kavaleon", "Save As"},
      {DialogRequest::import_media(3, 1), FileDialogKind::PickFiles, "Media",
       {"mp4", "mov", "avi", "mkv", "webm", "m4v", "png", "jpg", "jpeg", "gif", "bmp", "webp", "fs"}, "",
       "Import media"},
      {DialogRequest::add_media_folder(), FileDialogKind::PickFolder, "", {}, "", "Add folder"},
  };
  for (const Case& test : cases) {
    platform::FileDialogSpec spec = dialog_spec(test.request, c);
    EXPECT_EQ(spec.kind, test.kind);
    EXPECT_EQ(spec.filter_name, test.filter);
    EXPECT_EQ(spec.extensions, test.extensions);
    EXPECT_EQ(spec.suggested_name, test.suggested);
    EXPECT_EQ(spec.title, test.title);
    // zenity, whose window is otherwise titled "zenity", is told the title.
    const std::vector<std::string> zenity = platform::zenity_arguments(spec, "\x1f");
    EXPECT_NE(std::find(zenity.begin(), zenity.end(), "--title=" + test.title), zenity.end()) << test.title;
  }
}

// Builds runs of multi-byte characters, which the count-and-char constructor of std::string cannot
// do.
std::string repeated(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TEST(SuggestedFileName, NamesAFileInTheShownFolder) {
  // The cut in numbers: 150 two-byte characters are 300 bytes, and 100 of them fill the 200
  // exactly. One "a" and 66 three-byte characters make 199, and a 67th would make 202. 199 letters
  // and a space make 200, the next character does not fit, and trimming then removes the space. In
  // the row with U+0085, dropping the control character leaves a trailing space, which is trimmed
  // too.
  const std::pair<std::string, std::string> cases[] = {
      {"Untitled", "Untitled.kavaleon"},
      {"Club Night 2", "Club Night 2.kavaleon"},
      {"../../etc/passwd", "....etcpasswd.kavaleon"},
      {"a\\b/c", "abc.kavaleon"},
      {"line\nbreak\ttab\x7f", "linebreaktab.kavaleon"},
      {"Caf\xc3\xa9 \xc2\x85", "Caf\xc3\xa9.kavaleon"},  // U+0085 is a control character
      {"..", "Untitled.kavaleon"},
      {"  ", "Untitled.kavaleon"},
      {"", "Untitled.kavaleon"},
      // Long names are cut after whole characters at 200 bytes.
      {std::string(50'000'000, 'x'), std::string(200, 'x') + ".kavaleon"},
      {repeated("\xc3\xa9", 150), repeated("\xc3\xa9", 100) + ".kavaleon"},
      {"a" + repeated("\xe2\x82\xac", 100), "a" + repeated("\xe2\x82\xac", 66) + ".kavaleon"},
      {std::string(199, 'x') + " \xe2\x82\xac", std::string(199, 'x') + ".kavaleon"},
  };
  // The failure text shows only the first 80 bytes, because one of the names is 50 MB long.
  for (const auto& [name, expected] : cases) EXPECT_EQ(suggested_file_name(name), expected) << name.substr(0, 80);
}

// Each test gets a fresh TestApp. The arrow reaches the App inside it, while the dot reaches the
// harness: the scripted dialogs and the scratch folder.
class FileDialogTest : public ::testing::Test {
 protected:
  TestApp app;
};

TEST_F(FileDialogTest, OneDialogAtATimeAndCancelChangesNothing) {
  // A marker text: if it is still there at the end, neither the refused second request nor the
  // cancel wrote a status.
  app->status = "before";
  app->run_file_dialog(DialogRequest::open_composition());
  app->run_file_dialog(DialogRequest::add_media_folder());
  EXPECT_EQ(app->file_dialog->request, DialogRequest::open_composition());
  // No answer was queued, so the dialog ends as a cancelled one.
  ASSERT_TRUE(finish_dialog(*app.app));
  EXPECT_FALSE(app->file_dialog);
  EXPECT_EQ(app.dialogs.shown().size(), 1u);
  EXPECT_EQ(app->status, "before");
  EXPECT_EQ(app->composition, default_composition());
}

// A composition name of 50 MB: the Save dialog still opens, with a name zenity can take.
TEST_F(FileDialogTest, AHugeNameStillGivesASaveDialog) {
  app->composition.name = std::string(50'000'000, 'n');
  app->run_file_dialog(DialogRequest::save_composition());
  ASSERT_TRUE(finish_dialog(*app.app));
  ASSERT_EQ(app.dialogs.shown().size(), 1u);
  const platform::FileDialogSpec spec = app.dialogs.shown().front();
  EXPECT_EQ(spec.suggested_name, std::string(kMaxSuggestedStemBytes, 'n') + ".kavaleon");
  for (const std::string& argument : platform::zenity_arguments(spec, "\x1f")) {
    // The bound leaves room for the 200-byte stem, its extension and the option text around them,
    // yet fails if the full name gets through in any argument.
    EXPECT_LT(argument.size(), 1000u) << argument.substr(0, 40);
  }
}

// Every way a dialog fails to start ends in the status line.
TEST_F(FileDialogTest, ADialogThatCannotBeShownSaysSo) {
  // The reason ends in a parenthesis, so the expected status also shows the full stop being added.
  app.dialogs.fail_next("zenity ended with code 255 (cannot open display: :0)");
  app->run_file_dialog(DialogRequest::save_composition());
  ASSERT_TRUE(finish_dialog(*app.app));
  EXPECT_EQ(app->status, "Could not open the file dialog: zenity ended with code 255 (cannot open display: :0).");
  EXPECT_FALSE(app->file_dialog);

  // Covers the other failure, where no thread starts. The status is then set by run_file_dialog
  // itself, so it is checked without finishing a dialog. The refusal is switched off right after
  // the call so that the last request can start its thread.
  platform::refuse_thread_starts_for_tests(true);
  app->run_file_dialog(DialogRequest::open_composition());
  platform::refuse_thread_starts_for_tests(false);
  EXPECT_EQ(app->status, "Could not open the file dialog: failed to spawn file dialog thread.");
  EXPECT_FALSE(app->file_dialog) << "the next request may try again";
  app->run_file_dialog(DialogRequest::open_composition());
  EXPECT_TRUE(finish_dialog(*app.app));
}

TEST_F(FileDialogTest, OpenResultIsAppliedBeforeTheFrameSnapshot) {
  fs::path path = app.scratch / "other.kavaleon";
  Composition other = default_composition();
  other.name = "Other";
  // The extra layer makes the opened file differ from the default composition in more than its
  // name.
  add_layer(other);
  write_text_file(path, *other.to_json_pretty());
  app.dialogs.answer({path});
  app->run_file_dialog(DialogRequest::open_composition());
  ASSERT_TRUE(finish_dialog(*app.app));
  // Repeats the order of update_frame: the dialog result is applied, then the undo candidate is
  // taken, then the push runs. Because the candidate already holds the opened composition, opening
  // leaves no undo step.
  app->take_undo_snapshot();
  app->push_undo_snapshot();
  EXPECT_EQ(app->composition.name, "Other");
  EXPECT_EQ(app->status, "Opened " + path.string());
  EXPECT_TRUE(app->undo_stack.empty());
}

TEST_F(FileDialogTest, ImportGoesToTheRequestedLayerByIdAndClampsTheColumn) {
  // The id is noted before the erase, which moves this layer from index 1 to index 0.
  std::uint64_t second = app->composition.layers[1].id;
  app.dialogs.answer({"/media/a.png", "/media/b.png"});
  // Column 12 lies beyond the grid's 8 columns, so the import starts at column 8; two files fill
  // columns 8 and 9 and the grid grows to 10.
  app->run_file_dialog(DialogRequest::import_media(second, 12));
  // The first layer is deleted while the dialog is open: the request still finds its layer.
  app->composition.layers.erase(app->composition.layers.begin());
  ASSERT_TRUE(finish_dialog(*app.app));
  const Layer& layer = app->composition.layers[0];
  ASSERT_EQ(layer.id, second);
  EXPECT_EQ(app->composition.columns, 10u);
  // Both clips are asserted to exist before the first one's name is read through its optional.
  ASSERT_TRUE(layer.clips[8] && layer.clips[9]);
  EXPECT_EQ(layer.clips[8]->name, "a");
  EXPECT_EQ(app->status, "Imported 2 clip(s)");
}

TEST_F(FileDialogTest, ImportIntoADeletedLayerImportsNothing) {
  std::uint64_t doomed = app->composition.layers[2].id;
  app.dialogs.answer({"/media/a.png"});
  app->run_file_dialog(DialogRequest::import_media(doomed, 0));
  app->composition.layers.pop_back();
  // Copied after the layer is gone, so the comparison sees only what the import would change.
  Composition before = app->composition;
  ASSERT_TRUE(finish_dialog(*app.app));
  EXPECT_EQ(app->composition, before);
  EXPECT_EQ(app->status, "Nothing was imported: the layer chosen for the import was deleted.");

  // With no layer left at all there is nothing to replace: a new layer takes the files.
  app.dialogs.answer({"/media/a.png"});
  // The same vanished id is used again; this time the outcome depends on there being no layers
  // left.
  app->run_file_dialog(DialogRequest::import_media(doomed, 0));
  app->composition.layers.clear();
  ASSERT_TRUE(finish_dialog(*app.app));
  ASSERT_EQ(app->composition.layers.size(), 1u);
  EXPECT_TRUE(app->composition.layers[0].clips[0]);
}

TEST_F(FileDialogTest, AddingAFolderTwiceListsItOnceAndShowsMyMedia) {
  // Records the folder list of each scan. It is declared before the App whose scanner refers to
  // it, so it outlives that App.
  std::vector<std::vector<fs::path>> scans;
  AppContext context;
  context.secrets = std::make_unique<platform::MemorySecretStore>();
  // The second App shares the fixture's scripted dialogs, so answers are still queued through
  // app.dialogs.
  context.dialog_backend = app.dialogs.backend();
  context.settings_backup_dir = app.scratch / "unreadable";
  context.media_scanner = [&](const std::vector<fs::path>& folders) {
    scans.push_back(folders);
    MediaScan scan;
    scan.items = {"/music/loop.mp4"};
    scan.tags = {MediaTag::Video};
    return scan;
  };
  std::unique_ptr<App> scanning = App::create(std::move(context));
  // The scan made at start is finished first, so that it is not mistaken for one caused by adding
  // a folder.
  ASSERT_TRUE(finish_media_scan(*scanning));
  ASSERT_EQ(scans.size(), 1u);  // at start

  for (int i = 0; i < 2; ++i) {
    app.dialogs.answer({"/music"});
    scanning->run_file_dialog(DialogRequest::add_media_folder());
    ASSERT_TRUE(finish_dialog(*scanning));
    ASSERT_TRUE(finish_media_scan(*scanning));
  }
  EXPECT_EQ(scanning->media_folders, std::vector<fs::path>{"/music"});
  // One scan at start and one for each of the two additions: the repeated folder is not listed
  // again but is still rescanned.
  EXPECT_EQ(scans.size(), 3u);
  EXPECT_EQ(scanning->media_items, std::vector<fs::path>{"/music/loop.mp4"});
  EXPECT_EQ(scanning->library_view.kind, LibraryView::Kind::MyMedia);

  // The bytes 0xFF and 0xFE never occur in UTF-8, so the folder must be refused and the list stay
  // at one entry.
  app.dialogs.answer({fs::path("/music/\xff\xfe")});
  scanning->run_file_dialog(DialogRequest::add_media_folder());
  ASSERT_TRUE(finish_dialog(*scanning));
  EXPECT_EQ(scanning->media_folders.size(), 1u);
  EXPECT_TRUE(scanning->status.ends_with("is not valid Unicode.")) << scanning->status;
}

}  // namespace
}  // namespace kv
