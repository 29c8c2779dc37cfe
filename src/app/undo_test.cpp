/*
 * Checks which edits count as a change of the grid's structure, and how App records, undoes and
 * redoes them. The first part compares structure hashes of a composition before and after one
 * edit. The second drives App through imitated frames: a snapshot, an edit, then a push that keeps
 * the snapshot if the hash moved. Undo and redo then swap whole compositions between two stacks,
 * and the tests follow what this does to the status text, the edit counter, the clock and a saved
 * file.
 */
#include <gtest/gtest.h>

#include <functional>

#include "app/app_test_support.h"
#include "app/change_detection.h"

namespace kv {
namespace {

using namespace testing_support;

// A composition with one clip of every source kind in layer 0.
Composition every_kind() {
  // The hash cases address these clips by column and fetch the source by type with std::get, which
  // throws on another kind, so the order here must match theirs.
  Composition c = default_composition();
  Layer& layer = c.layers[0];
  layer.clips[0] = named_clip("gen", Generator::Plasma);
  layer.clips[1] = Clip::from_shader(named_shader("ai", "fn shade() {}"));
  layer.clips[2] = named_clip("pic", ImageFile{"/media/a.png"});
  layer.clips[3] = named_clip("vid", VideoFile{"/media/a.mp4"});
  layer.clips[4] = named_clip("isf", IsfClip{"/media/a.fs", {}});
  layer.clips[5] = Clip::text([] {
    TextClip text;
    text.text = "Hello";
    return text;
  }());
  return c;
}

// The column must hold a clip, as the result is dereferenced unchecked; the case that empties a
// cell therefore goes to the layer directly.
Clip& cell(Composition& c, std::size_t column) { return *c.layers[0].clips[column]; }

TEST(StructureHash, SeesTheGridButNotItsParameters) {
  struct Case {
    const char* what;
    std::function<void(Composition&)> change;
    bool structural;
  };
  // Cases marked "same name" change only the source, so the hash cannot pass by looking at names
  // alone. The shader case adds a single space, which shows that the code's text counts, not its
  // meaning.
  const Case cases[] = {
      {"rename a clip", [](Composition& c) { cell(c, 0).name = "other"; }, true},
      {"empty a cell", [](Composition& c) { c.layers[0].clips[0].reset(); }, true},
      {"add a clip effect", [](Composition& c) { cell(c, 0).effects.push_back({}); }, true},
      {"add a layer", [](Composition& c) { add_layer(c); }, true},
      {"another generator, same name", [](Composition& c) { cell(c, 0).source = Generator::Tunnel; }, true},
      {"another shader code, same name",
       [](Composition& c) { std::get<CustomShader>(cell(c, 1).source).code = "fn shade() { }"; }, true},
      {"another picture, same name",
       [](Composition& c) { std::get<ImageFile>(cell(c, 2).source).path = "/media/b.png"; }, true},
      {"another video, same name",
       [](Composition& c) { std::get<VideoFile>(cell(c, 3).source).path = "/media/b.mp4"; }, true},
      {"another ISF file, same name",
       [](Composition& c) { std::get<IsfClip>(cell(c, 4).source).path = "/media/b.fs"; }, true},
      {"another text, same name", [](Composition& c) { std::get<TextClip>(cell(c, 5).source).text = "Bye"; },
       true},
      {"rename a layer", [](Composition& c) { c.layers[0].name = "Drums"; }, false},
      {"turn a knob", [](Composition& c) { cell(c, 0).param_a = 0.9f; }, false},
      {"change the tempo", [](Composition& c) { c.bpm = 90; }, false},
      {"add a layer effect", [](Composition& c) { c.layers[0].effects.push_back({}); }, false},
      {"add a master effect", [](Composition& c) { c.master_effects.push_back({}); }, false},
      {"move the ISF values", [](Composition& c) { std::get<IsfClip>(cell(c, 4).source).values = {1}; }, false},
      {"play a clip", [](Composition& c) { c.layers[0].trigger(0); }, false},
  };
  for (const Case& test : cases) {
    Composition before = every_kind();
    // Copied rather than built again, so the edit is the only difference; a fresh pair per case
    // keeps edits from adding up.
    Composition after = before;
    test.change(after);
    EXPECT_EQ(structure_hash(before) != structure_hash(after), test.structural) << test.what;
  }
}

class UndoTest : public ::testing::Test {
 protected:
  // One frame in which `change` edits the composition between the snapshot and push points.
  void frame(const std::function<void(Composition&)>& change) {
    // The order matters: the snapshot must hold the state before the edit, since the push compares
    // its hash with the edited composition and stores the copy.
    app->take_undo_snapshot();
    change(app->composition);
    app->push_undo_snapshot();
  }
  void structural_frame(const std::string& name) {
    frame([&](Composition& c) { add_clip_somewhere(c, name); });
  }
  TestApp app;
};

TEST_F(UndoTest, FortyOneChangesKeepTheLastFortySnapshots) {
  // The pushes store the start, then the states after clips 0 to 39. At the 41st the stack holds
  // 40, so 40 - 40 + 1 = 1 entry, the start, is erased first.
  for (int i = 0; i < 41; ++i) structural_frame("clip " + std::to_string(i));
  ASSERT_EQ(app->undo_stack.size(), 40u);
  // The oldest kept snapshot is the state before the second change: it holds clip 0 already.
  EXPECT_EQ(structure_hash(app->undo_stack.front()),
            [] {
              Composition c = default_composition();
              add_clip_somewhere(c, "clip 0");
              return structure_hash(c);
            }());
  for (int i = 0; i < 40; ++i) app->undo();
  EXPECT_EQ(app->status, "Undo");
  app->undo();
  EXPECT_EQ(app->status, "Nothing to undo");
}

TEST_F(UndoTest, ParameterChangesMakeNoStepButCountAsUnsaved) {
  EXPECT_FALSE(app->has_unsaved_changes());
  // Tempo and opacity leave the structure hash alone, so the push returns early, while the unsaved
  // check compares the full JSON and sees both.
  frame([](Composition& c) { c.bpm = 97; });
  frame([](Composition& c) { c.layers[0].opacity = 0.3f; });
  EXPECT_TRUE(app->undo_stack.empty());
  EXPECT_TRUE(app->has_unsaved_changes());
}

TEST_F(UndoTest, UndoAndRedoSwapSnapshotsAndANewChangeClearsRedo) {
  Composition start = app->composition;
  structural_frame("a");
  Composition with_a = app->composition;
  std::uint64_t counter = app->edit_counter;

  app->undo();
  EXPECT_EQ(app->composition, start);
  EXPECT_EQ(app->status, "Undo");
  EXPECT_EQ(app->edit_counter, counter + 1);
  // The frame of the undo records nothing, even though the structure changed in it.
  EXPECT_TRUE(app->skip_undo);
  // An empty frame uses up the skip flag that the undo set.
  frame([](Composition&) {});
  EXPECT_FALSE(app->skip_undo);
  EXPECT_TRUE(app->undo_stack.empty());

  app->redo();
  EXPECT_EQ(app->composition, with_a);
  EXPECT_EQ(app->status, "Redo");
  app->redo();
  EXPECT_EQ(app->status, "Nothing to redo");

  app->undo();
  // Without this frame the flag would still be set when "b" is added, and the push would return
  // before it clears the redo stack.
  frame([](Composition&) {});
  structural_frame("b");
  EXPECT_TRUE(app->redo_stack.empty());
}

TEST_F(UndoTest, UndoBringsBackTheTempoWithoutABeatJump) {
  app->composition.bpm = 90;  // the transport copies the clock's tempo into the show every frame
  app->clock.set_bpm(90);
  structural_frame("a");
  app->clock.set_bpm(120);
  app->composition.bpm = 120;
  app.clock.advance(5.0);
  double anchor = app->clock.anchor();
  double beat = app->clock.beat();

  // The snapshot holds 90 while the clock runs at 120, so the clock re-anchors but keeps its beat.
  // One second at 90 beats per minute then adds 90 / 60 = 1.5 beats.
  app->undo();
  EXPECT_FLOAT_EQ(app->clock.bpm(), 90.0f);
  EXPECT_NE(app->clock.anchor(), anchor);
  EXPECT_NEAR(app->clock.beat(), beat, 1e-9);
  app.clock.advance(1.0);
  EXPECT_NEAR(app->clock.beat(), beat + 1.5, 1e-9);

  // Back to a snapshot with the clock's tempo: the anchor stays where it is.
  app->redo();
  // The redo brought the clock to 120, so this call may move the anchor itself; the anchor is read
  // only afterwards.
  app->clock.set_bpm(90);
  anchor = app->clock.anchor();
  app->composition.bpm = 90;
  app->undo();
  EXPECT_EQ(app->clock.anchor(), anchor);
}

TEST_F(UndoTest, AJobStartedBeforeAnUndoIsDiscarded) {
  structural_frame("a");
  std::uint64_t layer_id = app->composition.layers[0].id;
  // Read before the undo, which raises the counter by one, so the job arrives with an outdated
  // number.
  std::uint64_t at_start = app->edit_counter;
  app->undo();
  Composition after_undo = app->composition;

  app->place_job_clip(layer_id, 5, at_start, named_clip("Nebula"));
  EXPECT_EQ(app->ai_status, "\"Nebula\" was discarded: the set changed while it was being made.");
  EXPECT_EQ(app->composition, after_undo);
}

TEST_F(UndoTest, OpenStartsAFreshHistorySoUndoCannotSaveTheOldShowOverTheFile) {
  structural_frame("old show");
  ASSERT_FALSE(app->undo_stack.empty());
  fs::path show = app.scratch / "show.kavaleon";
  Composition other = default_composition();
  other.name = "Opened";
  write_text_file(show, *other.to_json_pretty());

  app->open_composition_from(show);
  app->undo();
  EXPECT_EQ(app->status, "Nothing to undo");
  // Had the undo brought back the old show, this save would put it into the file and the name read
  // back would differ.
  app->save_composition(false);
  EXPECT_EQ(parse_composition_json(read_text_file(show))->name, "Opened");

  // New from the menu, during a frame's panels: that frame records no step of the old show.
  structural_frame("more");
  app->take_undo_snapshot();
  app->new_or_open(PendingAction::New);
  app->push_undo_snapshot();
  EXPECT_TRUE(app->undo_stack.empty());
  EXPECT_TRUE(app->redo_stack.empty());
}

}  // namespace
}  // namespace kv
