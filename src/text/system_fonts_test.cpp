/*
 * Tests the font scan, the sorted list, lookup by name and the fallback to the built-in font,
 * using small folder trees built for each test. Most of the fake fonts are copies of the built-in
 * font, so they load and draw like real ones. Damaged entries are made with real links, a pipe and
 * a text file, while errors of the listing itself come from a substitute folder reader. The folder
 * search order is checked by changing environment variables for the length of a scope.
 */
#include "text/system_fonts.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <random>

#include "text/text_internal.h"
#include "platform/test_dir.h"
#include "platform/test_pipe.h"

namespace kv::text {
namespace {

namespace fs = std::filesystem;

// Gives each test an empty folder of its own, named after the test, and removes it afterwards.
class FontFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = kv::testing::fresh_test_dir("kv_fonts", ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override { fs::remove_all(root_); }

  // A fake font file holding the built-in font's bytes.
  fs::path add(const fs::path& relative) {
    // Folders on the way are created as needed, so a test can describe a tree by its files alone.
    const fs::path path = root_ / relative;
    fs::create_directories(path.parent_path());
    const auto bytes = builtin_font_bytes();
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  }

  static std::vector<std::string> names(const std::vector<SystemFont>& list) {
    std::vector<std::string> out;
    for (const auto& font : list) out.push_back(font.name);
    return out;
  }

  fs::path root_;
};

// The files left out each break one rule: TooDeep lies four folders below sys, Collection.ttc and
// readme.txt have other extensions, the file called ttf has no extension at all, and the last name
// is not UTF-8. Upper.TTF shows that the case of the extension does not matter.
TEST_F(FontFolders, ScanFindsTrueTypeAndOpenTypeUpToThreeFoldersDown) {
  add("sys/Top.ttf");
  add("sys/Upper.TTF");
  add("sys/Open.otf");
  add("sys/a/b/c/Deep.ttf");
  add("sys/a/b/c/d/TooDeep.ttf");
  add("sys/Collection.ttc");
  add("sys/readme.txt");
  add("sys/ttf");
  add("sys/\xff\xfe.ttf");  // a file name that is not UTF-8
  std::vector<SystemFont> list;
  scan_font_dir(root_ / "sys", 0, list);
  const std::vector<SystemFont> sorted = sorted_font_list(list);
  // Compared after sorting, because the system may list a folder's entries in any order.
  EXPECT_EQ(names(sorted), (std::vector<std::string>{"Deep", "Open", "Top", "Upper"}));
  EXPECT_EQ(sorted[0].path, root_ / "sys/a/b/c/Deep.ttf");
}

// Links that lead nowhere or in circles must cost only themselves, not the fonts around them.
TEST_F(FontFolders, EntriesThatCannotBeReadAreSkippedAndTheRestFound) {
  // Each broken entry sits in a folder of fonts; the system lists the entries in its own order.
  struct Case {
    const char* name;
    void (*make)(const fs::path& folder);
  } cases[] = {
      {"symlink loop named like a font", [](const fs::path& f) { fs::create_symlink("m_loop.ttf", f / "m_loop.ttf"); }},
      {"dangling symlink named like a font", [](const fs::path& f) { fs::create_symlink(f / "gone", f / "m_gone.ttf"); }},
      {"folder symlink loop", [](const fs::path& f) { fs::create_symlink("m_dir", f / "m_dir"); }},
      {"folder linking to itself", [](const fs::path& f) { fs::create_symlink(".", f / "m_here"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = root_ / "case";
    // Starts each case from an empty folder, so that the link from the case before is gone.
    fs::remove_all(folder);
    add("case/a_first.ttf");
    c.make(folder);
    add("case/z_last.ttf");
    add("case/sub/z_deeper.otf");
    std::vector<SystemFont> list;
    scan_font_dir(folder, 0, list);
    // The folder linking to itself is scanned at depths 0 to 3, so a_first is found four times.
    // Sorting folds these into one, which is why the same three names are expected in every case.
    EXPECT_EQ(names(sorted_font_list(list)), (std::vector<std::string>{"a_first", "z_deeper", "z_last"}));
  }
}

// Uses a substitute reader because a real file system cannot be made to fail on one chosen entry.
TEST_F(FontFolders, AListingErrorSkipsOneEntryAndTheScanGoesOn) {
  add("sys/Alpha.ttf");
  add("sys/Omega.ttf");
  add("sys/sub/Deep.otf");
  // The system fails to list an entry between two fonts, in the top folder and below it.
  auto read = [&](const fs::path& folder) -> std::optional<std::vector<FolderEntry>> {
    if (folder == root_ / "sys") {
      return std::vector<FolderEntry>{folder / "Alpha.ttf", fail("Input/output error"), folder / "sub",
                                      folder / "Omega.ttf"};
    }
    if (folder == root_ / "sys" / "sub") return std::vector<FolderEntry>{fail("Structure needs cleaning"), folder / "Deep.otf"};
    return std::nullopt;
  };
  std::vector<SystemFont> list;
  scan_font_dir(root_ / "sys", 0, list, read);
  // No sorting here: the reader fixes the order, and Deep comes between the others because a
  // subfolder is scanned at the point where it is listed.
  EXPECT_EQ(names(list), (std::vector<std::string>{"Alpha", "Deep", "Omega"}));

  // The system's own listing finds the same fonts.
  std::vector<SystemFont> listed;
  scan_font_dir(root_ / "sys", 0, listed);
  EXPECT_EQ(names(sorted_font_list(listed)), (std::vector<std::string>{"Alpha", "Deep", "Omega"}));
  // A folder that cannot be opened gives no list at all, which is different from an empty one.
  EXPECT_FALSE(read_folder(root_ / "absent"));
}

TEST_F(FontFolders, MissingFolderAddsNothing) {
  std::vector<SystemFont> list;
  scan_font_dir(root_ / "absent", 0, list);
  EXPECT_TRUE(list.empty());
}

TEST_F(FontFolders, ListIsSortedIgnoringCaseAndKeepsTheFirstFolder) {
  add("sys/gamma.ttf");
  add("sys/Beta.otf");
  add("sys/alpha.ttf");
  const fs::path system_arial = add("sys/Arial.TTF");
  add("user/arial.ttf");
  // The order of the folders matters: sys comes before user, so its Arial is kept and the user's
  // arial is dropped. The absent folder must not disturb the rest.
  const std::vector<SystemFont> list = build_font_list({root_ / "sys", root_ / "user", root_ / "absent"});
  EXPECT_EQ(names(list), (std::vector<std::string>{"alpha", "Arial", "Beta", "gamma"}));
  EXPECT_EQ(list[1].path, system_arial);

  const SystemFont* found = find_font(list, "ARIAL");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->path, system_arial);
  EXPECT_EQ(find_font(list, "Arial Bold"), nullptr);
}

TEST_F(FontFolders, FontNamesResolveIgnoringCaseAndDamagedFilesFallBack) {
  add("sys/Arial.ttf");
  const fs::path damaged = root_ / "sys/Broken.ttf";
  std::ofstream(damaged) << "not a font";
  const std::vector<SystemFont> list = build_font_list({root_ / "sys"});

  const auto arial = load_font("arial", list);
  // The file holds the same bytes as the built-in font, so only this flag shows that it was really
  // loaded and not replaced by the fallback.
  EXPECT_FALSE(arial->builtin);
  EXPECT_EQ(arial->bytes.size(), builtin_font_bytes().size());
  TextStyle style;
  style.size = 0.5f;
  const RgbaImage drawn = render_page("Ab", *arial, style, 64, 32);
  // Rules out a blank page first; otherwise the comparison below would also pass if neither font
  // drew anything.
  EXPECT_NE(drawn.bytes, std::vector<uint8_t>(64 * 32 * 4, 0));
  EXPECT_EQ(drawn.bytes, render_page("Ab", *builtin_font(), style, 64, 32).bytes);

  EXPECT_TRUE(load_font("Broken", list)->builtin);
  // A pipe named like a font is passed over at once; it would hold the text thread in open().
  const kv::testing::TrapPipe pipe(root_ / "sys/Trap.ttf");
  const std::vector<SystemFont> with_pipe = build_font_list({root_ / "sys"});
  // The scan goes by name and does list the pipe. Refusing it is left to load_font, which reads
  // regular files only.
  ASSERT_NE(find_font(with_pipe, "Trap"), nullptr);
  EXPECT_TRUE(kv::testing::finishes_without_waiting_on(std::chrono::seconds(60), [&] { return load_font("Trap", with_pipe); },
                                                       pipe)->builtin);
  // A name that is not in the list and an empty name both end at the built-in font.
  EXPECT_TRUE(load_font("Nowhere", list)->builtin);
  EXPECT_TRUE(load_font("", list)->builtin);
}

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
 public:
  // A null value removes the variable. The old value is copied first, as setenv may invalidate the
  // pointer that getenv returned.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~ScopedEnv() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

 private:
  // Only the pointer is kept, so the name must outlive this object; the tests pass string
  // literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST(SystemFontDirs, SystemFoldersComeBeforeTheUsers) {
  ScopedEnv home("HOME", "/home/performer");
  {
    // The inner scope puts XDG_DATA_HOME back before it is set again below. Without it the user's
    // folder falls under the home directory.
    ScopedEnv xdg("XDG_DATA_HOME", nullptr);
    EXPECT_EQ(system_font_dirs(), (std::vector<fs::path>{"/usr/share/fonts", "/usr/local/share/fonts",
                                                          "/home/performer/.local/share/fonts",
                                                          "/home/performer/.fonts"}));
  }
  ScopedEnv xdg("XDG_DATA_HOME", "/data");
  // XDG_DATA_HOME replaces only the .local/share folder; .fonts still comes from the home
  // directory.
  EXPECT_EQ(system_font_dirs(), (std::vector<fs::path>{"/usr/share/fonts", "/usr/local/share/fonts", "/data/fonts",
                                                        "/home/performer/.fonts"}));
  // The process-wide list is built once: every call returns the same list.
  EXPECT_EQ(&system_fonts(), &system_fonts());
}

}  // namespace
}  // namespace kv::text
