// The media-folder walk over folder trees made here: depth and per-folder limits, hidden and
// unsupported files, ISF tags, the name order, names that are not Unicode, and folders that are
// missing or vanish.
#include "library/media_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>
#include <string>

#include "platform/test_dir.h"
#include "platform/test_pipe.h"
#include "platform/utf8.h"

namespace kv {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, std::string_view text = "x") {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

constexpr std::string_view kIsfEffect = R"(/*{
  "INPUTS": [ { "NAME": "inputImage", "TYPE": "image" }, { "NAME": "amount", "TYPE": "float" } ]
}*/
void main() { gl_FragColor = IMG_THIS_PIXEL(inputImage) * amount; }
)";
constexpr std::string_view kIsfGenerator = R"(/*{
  "INPUTS": [ { "NAME": "speed", "TYPE": "float", "DEFAULT": 0.5 } ]
}*/
void main() { gl_FragColor = vec4(isf_FragNormCoord, speed, 1.0); }
)";

std::vector<std::string> names_of(const MediaScan& scan, const fs::path& root) {
  std::vector<std::string> out;
  for (const fs::path& path : scan.items) out.push_back(path.lexically_relative(root).generic_string());
  return out;
}

TEST(MediaScan, ListsWhatTheDepthHiddenAndTypeRulesAllowSortedByName) {
  const testing::ScratchDir root("kv_media_scan", "tree");
  write(root / "b-roll.png");
  write(root / "Alpha.MP4");       // capitals in the extension: a video
  write(root / "alpha.jpg");       // same key as the video's name but for the extension
  write(root / ".hidden.png");     // hidden file
  write(root / ".cache" / "thumb.png");  // hidden folder
  write(root / "notes.txt");       // not media
  write(root / "README");          // no extension
  write(root / "one" / "two" / "three" / "deep.webp");            // third level below: listed
  write(root / "one" / "two" / "three" / "four" / "deeper.png");  // fourth: not
  write(root / "one" / "clip.MOV");
  write(root / "isf" / "effect.fs", kIsfEffect);
  write(root / "isf" / "generator.fs", kIsfGenerator);
  write(root / "isf" / "broken.fs", "not an ISF file at all");

  const MediaScan scan = scan_media_folder(root);
  EXPECT_EQ(names_of(scan, root),
            (std::vector<std::string>{"alpha.jpg", "Alpha.MP4", "b-roll.png", "isf/broken.fs", "one/clip.MOV",
                                      "one/two/three/deep.webp", "isf/effect.fs", "isf/generator.fs"}));
  ASSERT_EQ(scan.tags.size(), scan.items.size());
  EXPECT_EQ(scan.tags, (std::vector<MediaTag>{MediaTag::Image, MediaTag::Video, MediaTag::Image, MediaTag::Isf,
                                              MediaTag::Video, MediaTag::Image, MediaTag::IsfEffect, MediaTag::Isf}));
  EXPECT_TRUE(scan.notices.empty());
  EXPECT_STREQ(media_tag_text(MediaTag::IsfEffect), "ISF FX");
  EXPECT_EQ(media_tag_colour(MediaTag::Video), (std::array<std::uint8_t, 3>{30, 58, 52}));
}

// The peak resident memory of this process so far, in KiB.
long peak_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return 0;
}

// Files that end a careless walk: a header with a number no double holds, a pipe that holds a
// reader in open() until a writer comes, and a sparse file of 512 MiB. The walk lists them as ISF
// files that do not parse, without waiting and without reading the huge one.
TEST(MediaScan, HostileShaderFilesAreListedWithoutWaitingOrReadingThem) {
  const testing::ScratchDir root("kv_media_scan", "hostile");
  write(root / "overflow.fs", "/*1e999*/\nvoid main() {}\n");
  const testing::TrapPipe trap(root / "trap.fs");
  write(root / "huge.fs", kIsfGenerator);
  fs::resize_file(root / "huge.fs", 512u << 20);
  write(root / "generator.fs", kIsfGenerator);
  write(root / "effect.fs", kIsfEffect);

  const long peak_before = peak_kib();
  const MediaScan scan =
      testing::finishes_without_waiting_on(std::chrono::seconds(60), [&] { return scan_media_folder(root); }, trap);
  EXPECT_EQ(names_of(scan, root),
            (std::vector<std::string>{"effect.fs", "generator.fs", "huge.fs", "overflow.fs", "trap.fs"}));
  EXPECT_EQ(scan.tags, (std::vector<MediaTag>{MediaTag::IsfEffect, MediaTag::Isf, MediaTag::Isf, MediaTag::Isf,
                                              MediaTag::Isf}));
  EXPECT_LT(peak_kib() - peak_before, 64 * 1024) << "the walk read the huge file";
}

TEST(MediaScan, NameOrderLowersOnlyAsciiAndPutsPrefixesFirst) {
  EXPECT_TRUE(media_name_less("/x/abc.png", "/a/ABD.png"));
  EXPECT_TRUE(media_name_less("/x/ab", "/a/ab.png"));
  EXPECT_FALSE(media_name_less("/x/B.png", "/a/a.png"));
  EXPECT_TRUE(media_name_less("/x/Z.png", "/a/\xc3\x89.png")) << "non-ASCII bytes compare as they are";
  EXPECT_TRUE(media_name_less("/", "/a.png")) << "no file name first";
  EXPECT_FALSE(media_name_less("/a.png", "/"));
}

TEST(MediaScan, AFolderKeepsTheFirst2000FilesOfTheWalkAndOthersScanApart) {
  const testing::ScratchDir scratch("kv_media_scan", "big");
  const fs::path big = scratch / "big";
  const fs::path small = scratch / "small";
  for (int i = 0; i < 2500; ++i) write(big / ("pic" + std::to_string(i) + ".png"));
  write(big / "sub" / "never.png");  // the walk reaches the subfolder only after the files: full by then
  write(small / "shared.gif");

  const MediaScan scan = scan_all_media_folders({big, small, small});
  ASSERT_EQ(scan.items.size(), 2002u);
  const std::vector<fs::path> first(scan.items.begin(), scan.items.begin() + 2000);
  EXPECT_TRUE(std::is_sorted(first.begin(), first.end(), media_name_less));
  EXPECT_EQ(std::set<fs::path>(first.begin(), first.end()).size(), 2000u);
  for (const fs::path& path : first) EXPECT_EQ(path.parent_path(), big);
  // The same file in two listed folders is listed twice.
  EXPECT_EQ(scan.items[2000], small / "shared.gif");
  EXPECT_EQ(scan.items[2001], small / "shared.gif");
}

TEST(MediaScan, NamesThatAreNotUnicodeAreSkippedWithANotice) {
  const testing::ScratchDir root("kv_media_scan", "names");
  write(root / "good.png");
  write(root / "bad\xff.png");
  write(root / "folder\xfe" / "inside.png");
  const MediaScan scan = scan_media_folder(root);
  EXPECT_EQ(names_of(scan, root), std::vector<std::string>{"good.png"});
  ASSERT_EQ(scan.notices.size(), 1u);
  EXPECT_NE(scan.notices[0].find("Skipped 2 name(s)"), std::string::npos) << scan.notices[0];
  EXPECT_TRUE(platform::is_valid_utf8(scan.notices[0]));
}

TEST(MediaScan, AMissingFolderIsToldAndTheOthersStillList) {
  const testing::ScratchDir scratch("kv_media_scan", "gone");
  const fs::path kept = scratch / "kept";
  const fs::path vanishing = scratch / "vanishing";
  write(kept / "loop.mkv");
  write(vanishing / "still.bmp");
  EXPECT_EQ(scan_all_media_folders({vanishing, kept}).items.size(), 2u);

  fs::remove_all(vanishing);
  const MediaScan scan = scan_all_media_folders({vanishing, kept});
  EXPECT_EQ(scan.items, std::vector<fs::path>{kept / "loop.mkv"});
  ASSERT_EQ(scan.notices.size(), 1u);
  EXPECT_EQ(scan.notices[0], "Media folder not found: " + vanishing.string());

  write(scratch / "a-file.png");
  EXPECT_EQ(scan_media_folder(scratch / "a-file.png").notices.size(), 1u) << "a file is no folder";
}

}  // namespace
}  // namespace kv
