/*
 * Exercises the memory store, the file store and the StoreSaver that runs saves on a thread of its
 * own. The file store tests work on real files in a scratch folder: they write or damage
 * settings.kv, open it, and compare what the store returns with what is on disk. The saver tests
 * use a store whose flush can be held, which fixes the order of events between the two threads
 * without sleeping.
 */
#include "platform/kv_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/atomic_file.h"
#include "platform/store_saver.h"
#include "platform/test_dir.h"
#include "platform/test_stores.h"
#include "platform/thread.h"

namespace fs = std::filesystem;
using namespace kv::platform;
using ::testing::HasSubstr;

namespace {

// A scratch folder removed when the test ends, also when it fails.
kv::testing::ScratchDir fresh_dir(const std::string& name) { return kv::testing::ScratchDir("kv_store", name); }

// Recognizes the files by the ".unreadable-" that move_aside() puts into their names.
std::vector<fs::path> set_aside_files(const fs::path& dir) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string().find(".unreadable-") != std::string::npos) found.push_back(entry.path());
  return found;
}

// An empty text is a stored value and differs from a missing key, which gives nullopt.
TEST(MemoryKvStore, GetsWhatWasSet) {
  MemoryKvStore store;
  EXPECT_EQ(store.get("audio"), std::nullopt);
  store.set("audio", "(enabled:false)");
  store.set("audio", "");
  EXPECT_EQ(store.get("audio"), "");
  EXPECT_TRUE(store.flush());
}

// The entries cover what the line format could damage: "=" and a final backslash in a key, line
// breaks, a zero byte, bytes that aren't UTF-8, outer spaces and an empty value. The test doesn't
// create "sub", so flush() has to. The second open() reads everything back from disk.
TEST(FileKvStore, KeepsEveryTextExactlyAcrossRuns) {
  const kv::testing::ScratchDir dir = fresh_dir("roundtrip");
  fs::path file = dir / "sub" / "settings.kv";
  const std::pair<std::string, std::string> entries[] = {
      {"composition", "(name:\"A\\nB\",width:1280)"},
      {"output_display", ""},
      {"odd=key\\", "line1\nline2\r\nend\\"},
      {"bytes", std::string("\xff\x00\xfe=", 4)},
      {"image_api_size", " 1536x1024 "},
  };
  {
    auto store = FileKvStore::open(file);
    EXPECT_EQ(store->notice(), std::nullopt);
    EXPECT_EQ(store->get("composition"), std::nullopt);
    for (const auto& [key, value] : entries) store->set(key, value);
    ASSERT_TRUE(store->flush());
  }
  auto store = FileKvStore::open(file);
  EXPECT_EQ(store->notice(), std::nullopt);
  for (const auto& [key, value] : entries) EXPECT_EQ(store->get(key), value) << key;
  EXPECT_TRUE(set_aside_files(file.parent_path()).empty());
}

// Each text fails a different check in parse(): the header, a missing "=", a repeated key, an
// unknown escape and a last line without a line feed. After each one the store must still work and
// save under the original name.
TEST(FileKvStore, CorruptFileIsKeptAsideNeverReplaced) {
  const kv::testing::ScratchDir dir = fresh_dir("corrupt");
  fs::path file = dir / "settings.kv";
  for (std::string bad : {std::string("not a store\n"), std::string("# Kavaleon key/value store, format 1\nno equals sign\n"),
                          std::string("# Kavaleon key/value store, format 1\na=1\na=2\n"),
                          std::string("# Kavaleon key/value store, format 1\na=bad \\q escape\n"),
                          std::string("# Kavaleon key/value store, format 1\na=cut off")}) {
    ASSERT_TRUE(write_file_atomic(file, bad));
    auto store = FileKvStore::open(file);
    ASSERT_TRUE(store->notice()) << bad;
    EXPECT_THAT(*store->notice(), HasSubstr("could not be read"));
    EXPECT_THAT(*store->notice(), HasSubstr(".unreadable-"));
    EXPECT_EQ(store->get("a"), std::nullopt);
    store->set("a", "fresh");
    ASSERT_TRUE(store->flush());
    EXPECT_EQ(FileKvStore::open(file)->get("a"), "fresh");
  }
  // Every bad file is still there, each under its own name, unchanged.
  auto aside = set_aside_files(dir);
  // The loop can finish within one second, so the five names may share a timestamp and differ only
  // in their suffix.
  ASSERT_EQ(aside.size(), 5u);
  int not_a_store = 0;
  for (const auto& path : aside) not_a_store += *read_file(path) == "not a store\n";
  EXPECT_EQ(not_a_store, 1);
}

TEST(FileKvStore, FlushWritesOnlyAfterAChange) {
  const kv::testing::ScratchDir dir = fresh_dir("dirty");
  fs::path file = dir / "settings.kv";
  auto store = FileKvStore::open(file);
  // Nothing was set, so the flush succeeds without creating the file.
  ASSERT_TRUE(store->flush());
  EXPECT_FALSE(fs::exists(file));
  store->set("k", "v");
  ASSERT_TRUE(store->flush());
  // Changes the file behind the store's back. The store still holds "v", so any further write
  // would show by undoing "edited".
  ASSERT_TRUE(write_file_atomic(file, "# Kavaleon key/value store, format 1\nk=edited\n"));
  store->set("k", "v");  // unchanged: no write
  ASSERT_TRUE(store->flush());
  EXPECT_EQ(*read_file(file), "# Kavaleon key/value store, format 1\nk=edited\n");
}

TEST(FileKvStore, UnmovableUnreadableFileIsNeverOverwritten) {
  if (::geteuid() == 0) GTEST_SKIP() << "root ignores folder permissions";
  const kv::testing::ScratchDir dir = fresh_dir("locked");
  fs::path file = dir / "settings.kv";
  ASSERT_TRUE(write_file_atomic(file, "garbage"));
  // Without write permission on the folder the file can still be read, but not renamed, which
  // leads open() to its refusing branch.
  fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
  auto store = FileKvStore::open(file);
  ASSERT_TRUE(store->notice());
  EXPECT_THAT(*store->notice(), HasSubstr("not saved in this run"));
  store->set("a", "b");
  EXPECT_FALSE(store->flush());
  // Restores the permissions so that the scratch folder can be removed.
  fs::permissions(dir, fs::perms::owner_all);
  EXPECT_EQ(*read_file(file), "garbage");
}

// Builds a job that sets "show" and flushes at once, so each job that runs adds one flush to the
// store's count.
StoreSaver::Job save_show(std::string value) {
  return [value = std::move(value)](KvStore& store) {
    store.set("show", value);
    ASSERT_TRUE(store.flush());
  };
}

// Three saves are submitted but two run: "first" is held in its flush, "second" waits, and "third"
// takes its place. That gives two flushes and two jobs.
TEST(StoreSaver, SavesOneAtATimeAndTheNewestWaitingReplacesTheOlder) {
  kv::testing::HeldKvStore store;
  store.hold();
  auto saver = StoreSaver::start(store);
  ASSERT_TRUE(saver) << saver.error();
  (*saver)->submit(save_show("first"));
  // Without this wait "first" might still be queued when "second" arrives, and would be replaced
  // itself.
  store.wait_for_flushes(1);  // the first write is under way, and held
  (*saver)->submit(save_show("second"));  // handed over without waiting for the held write
  (*saver)->submit(save_show("third"));   // replaces the second, which never began
  EXPECT_EQ(store.flushes(), 1) << "saves never overlap";
  // The held flush has to be let go before finish(), which waits for the remaining saves.
  store.release();
  (*saver)->finish();
  EXPECT_EQ(store.get("show"), "third");
  EXPECT_EQ(store.flushes(), 2);
  EXPECT_EQ((*saver)->jobs_run(), 2u);

  (*saver)->submit(save_show("after the end"));
  EXPECT_EQ(store.get("show"), "after the end") << "once finished, a save is written at once";
}

// Leaving the inner block without calling finish() must still write the waiting save, since the
// saver's destructor does it.
TEST(StoreSaver, FinishWritesWhatWaitsAndARefusedThreadIsAFailure) {
  kv::testing::HeldKvStore store;
  {
    auto saver = StoreSaver::start(store);
    ASSERT_TRUE(saver) << saver.error();
    (*saver)->submit(save_show("at exit"));
  }  // the destructor finishes
  EXPECT_EQ(store.get("show"), "at exit");

  refuse_thread_starts_for_tests(true);
  auto refused = StoreSaver::start(store);
  // Switched back before the assertions, so a failing one can't leave thread starts refused for
  // later tests.
  refuse_thread_starts_for_tests(false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "failed to spawn settings save thread");
}

}  // namespace
