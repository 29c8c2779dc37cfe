/*
 * Checks how ffmpeg is found, downloaded, given its arguments and read. The tests of the command
 * line, paths and log parser compare results with literal values and start no process. The others
 * run in the fresh folder of the MediaTest fixture, which also moves the data folder there; the
 * probe test needs a working ffmpeg to make its clip. The download tests put a small archive and
 * its checksum listing on a test HTTP server, let download_ffmpeg_to fetch them, then look at the
 * install folder and at the requests the server recorded.
 */
#include "media/ffmpeg.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <random>
#include <variant>

#include "download/archive_test_support.h"
#include "download/http_test_server.h"
#include "platform/version.h"
#include "media/ffmpeg_process.h"
#include "media/media_test_support.h"
#include "platform/atomic_file.h"

namespace kv::media {
namespace {
namespace fs = std::filesystem;
using testing::MediaTest;
using testing::TestHttpServer;
using testing::TestRoute;

// Only the first case gets "-n" appended: its arguments leave open what happens when the output
// exists, and ffmpeg could wait for an answer on standard input. The other three already hold one
// of the options that settle this, so nothing may be added after them.
TEST(FfmpegCommand, LogLevelFirstAndNoOverwriteLast) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> command;
  } cases[] = {
      {{"-i", "a.mp4"}, {"/x/ffmpeg", "-loglevel", "level+info", "-i", "a.mp4", "-n"}},
      {{"-y", "-i", "a.mp4"}, {"/x/ffmpeg", "-loglevel", "level+info", "-y", "-i", "a.mp4"}},
      {{"-nostdin", "-i", "a"}, {"/x/ffmpeg", "-loglevel", "level+info", "-nostdin", "-i", "a"}},
      {{"-n"}, {"/x/ffmpeg", "-loglevel", "level+info", "-n"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ffmpeg_command("/x/ffmpeg", c.args), c.command);
}

// A file name on Linux is a string of bytes, so the argument must repeat those bytes exactly or
// ffmpeg would look for another file. The display text may differ: the lone \xe9 and the \xff each
// become ef bf bd, while the valid pair c3 a9 stays as it is.
TEST(FfmpegPaths, FileNamesKeepTheirBytes) {
  const fs::path odd("/media/clips/caf\xe9 \xff.mp4");  // Latin-1 bytes: not valid UTF-8
  EXPECT_EQ(ffmpeg_path_argument(odd), odd.native());
  EXPECT_EQ(path_display_text(odd), "/media/clips/caf\xef\xbf\xbd \xef\xbf\xbd.mp4");
  EXPECT_EQ(path_display_text("/m/f\xc3\xa9te.mp4"), "/m/f\xc3\xa9te.mp4");
  // A relative name can't pass for an option, a protocol or standard input.
  for (const char* name : {"-", "-y.mp4", "http:clip.mp4"}) {
    std::string argument = ffmpeg_path_argument(name);
    // The absolute form begins with a slash, so "-y.mp4" reaches ffmpeg as a path in the current
    // folder and not as the option "-y".
    EXPECT_EQ(argument, (fs::current_path() / name).native());
  }
}

// One parser takes all the lines in order, because a "Stream" line belongs to the input or the
// output depending on which header came before it.
std::vector<FfmpegEvent> parse(const std::vector<std::string>& lines) {
  FfmpegLogParser parser;
  std::vector<FfmpegEvent> events;
  for (const std::string& line : lines) parser.parse_line(line, events);
  return events;
}

// The log lines carry traps for the size: the codec tag 0x31637661 reads like 0 by 31637661, yet
// 160x120 must come out. The second input video stream must give no event of its own, and the
// output's stream must not be taken for an input's.
TEST(FfmpegLog, StreamsDurationAndLevels) {
  auto events = parse({
      "[info] Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'clip.mp4':",
      "[info]   Duration: 00:01:02.50, start: 0.000000, bitrate: 41 kb/s",
      "[info]   Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), yuv420p(progressive), "
      "160x120 [SAR 1:1 DAR 4:3], 37 kb/s, 29.97 fps, 29.97 tbr, 12800 tbn (default)",
      "[info]   Stream #0:1[0x2](und): Video: h264 (High), yuv420p, 640x480, 50 fps",
      "[mov,mp4,m4a,3gp,3g2,mj2 @ 0x558db0a56500] [error] moov atom not found",
      "[info] Output #0, rawvideo, to 'pipe:':",
      "[info]   Stream #0:0(und): Video: rawvideo (RGBA / 0x41424752), rgba(pc, gbr/unknown/unknown, "
      "progressive), 80x60 [SAR 1:1 DAR 4:3], q=2-31, 15360 kb/s, 25 fps, 25 tbn (default)",
      "[fatal] At least one output file must be specified",
  });
  std::vector<FfmpegDuration> durations;
  std::vector<FfmpegInputVideo> inputs;
  std::vector<FfmpegOutputVideo> outputs;
  std::vector<FfmpegLogLine> lines;
  // std::get_if gives null unless the event holds that type, so an event lands in at most one
  // list; the order within a list is the order of the log.
  for (auto& event : events) {
    if (auto* d = std::get_if<FfmpegDuration>(&event)) durations.push_back(*d);
    if (auto* i = std::get_if<FfmpegInputVideo>(&event)) inputs.push_back(*i);
    if (auto* o = std::get_if<FfmpegOutputVideo>(&event)) outputs.push_back(*o);
    if (auto* l = std::get_if<FfmpegLogLine>(&event)) lines.push_back(*l);
  }
  ASSERT_EQ(durations.size(), 1u);
  // 00:01:02.50 is 1 × 60 + 2.5 seconds.
  EXPECT_DOUBLE_EQ(durations[0].seconds, 62.5);
  ASSERT_EQ(inputs.size(), 1u);  // the first video stream only
  EXPECT_FLOAT_EQ(inputs[0].fps, 29.97f);
  EXPECT_EQ(inputs[0].width, 160u);
  EXPECT_EQ(inputs[0].height, 120u);
  ASSERT_EQ(outputs.size(), 1u);
  EXPECT_EQ(outputs[0].width, 80u);
  EXPECT_EQ(outputs[0].height, 60u);
  // All eight lines come back as log lines, including those that also gave an event of their own.
  // The error is the fifth line, index 4, and its context prefix is gone from the text.
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_EQ(lines[4].level, FfmpegLogLevel::Error);
  EXPECT_EQ(lines[4].text, "moov atom not found");
  EXPECT_EQ(lines[7].level, FfmpegLogLevel::Fatal);
  EXPECT_EQ(lines[7].text, "At least one output file must be specified");

  // A duration of "N/A" must give no event at all rather than one of 0 seconds. The stream line
  // has no fps field, and the "k" in "1k tbr" stands for a factor of 1000.
  auto unknown = parse({"[info] Input #0, image2, from 'x':", "[info]   Duration: N/A, bitrate: N/A",
                        "[info]   Stream #0:0: Video: png, rgba(pc), 32x32, 1k tbr"});
  EXPECT_EQ(std::count_if(unknown.begin(), unknown.end(),
                          [](auto& e) { return std::holds_alternative<FfmpegDuration>(e); }), 0);
  auto input = std::find_if(unknown.begin(), unknown.end(), [](auto& e) { return std::holds_alternative<FfmpegInputVideo>(e); });
  ASSERT_NE(input, unknown.end());
  EXPECT_FLOAT_EQ(std::get<FfmpegInputVideo>(*input).fps, 1000.0f);  // no fps: the tbr
}

// A shell script without commands is enough, as the test compares only the path that the search
// returns. The parent folders are made first because std::ofstream does not create them.
void touch_executable(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "#!/bin/sh\n";
  fs::permissions(path, fs::perms::owner_all);
}

// Copies are added from the lowest rank to the highest, so each one must win over those already
// there: the Resources folder beside the program's folder, then the program's own folder, then the
// install folder.
TEST_F(MediaTest, FindFfmpegPrefersTheInstallFolder) {
  const fs::path install = dir_ / "install", program = dir_ / "app" / "bin";
  fs::create_directories(install);
  fs::create_directories(program);
  const char* old_path = std::getenv("PATH");
  // The text is copied because the pointer from getenv may go stale once setenv changes the
  // variable. PATH belongs to the whole process, so it is put back below for the tests that
  // follow.
  std::string saved = old_path ? old_path : "";
  ::setenv("PATH", (dir_ / "empty").c_str(), 1);
  // PATH names a folder that was never created, so nothing can be found and the bare name is the
  // fallback, with or without a program folder.
  EXPECT_EQ(find_ffmpeg_in(install, program), "ffmpeg");
  EXPECT_EQ(find_ffmpeg_in(install, std::nullopt), "ffmpeg");
  touch_executable(dir_ / "app" / "Resources" / "ffmpeg");
  EXPECT_EQ(find_ffmpeg_in(install, program), program / ".." / "Resources" / "ffmpeg");
  touch_executable(program / "ffmpeg");
  EXPECT_EQ(find_ffmpeg_in(install, program), program / "ffmpeg");
  touch_executable(install / "ffmpeg");
  EXPECT_EQ(find_ffmpeg_in(install, program), install / "ffmpeg");
  ::setenv("PATH", saved.c_str(), 1);
  // With the three copies gone and PATH restored, the search falls through to PATH. The expected
  // result assumes that the machine has its ffmpeg in /usr/bin.
  fs::remove(install / "ffmpeg");
  fs::remove(program / "ffmpeg");
  fs::remove(dir_ / "app" / "Resources" / "ffmpeg");
  EXPECT_EQ(find_ffmpeg_in(install, program), "/usr/bin/ffmpeg");
  // The fixture set XDG_DATA_HOME to the "data" folder, so the install folder must lie below it.
  EXPECT_EQ(ffmpeg_install_dir(), dir_ / "data" / "Kavaleon" / "data" / "ffmpeg");
}

TEST_F(MediaTest, ProbeReadsTheDurationOnceAndCachesIt) {
  fs::path clip = make_clip("probe.mp4", 2);
  // A file that cannot be probed gives no value, as distinct from a duration of zero.
  EXPECT_FALSE(probe_video_duration(dir_ / "missing.mp4"));
  auto duration = probe_video_duration(clip);
  ASSERT_TRUE(duration);
  // The tolerance of 0.05 s is a little more than one frame at 25 frames per second (0.04 s).
  EXPECT_NEAR(*duration, 2.0, 0.05);
  auto stream = probe_video_stream(clip);
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->width, 64u);
  EXPECT_FLOAT_EQ(stream->fps, 25.0f);
  fs::remove(clip);  // a second probe must not need ffmpeg (nor the file)
  EXPECT_EQ(probe_video_duration(clip), duration);
}

// ---- installing a build ----

using kv::testing::sha256_hex;
using kv::testing::archive_of;

const std::string kProgram = "#!/bin/sh\necho 'ffmpeg version test'\n";

// Adds a test server and an install folder two levels below dir_, so an archive entry that climbs
// out with ".." would still land inside the test's own folder, where it can be seen.
class FfmpegDownloadTest : public MediaTest {
 protected:
  // Serves the archive under `name` and its digest listing beside it.
  FfmpegArchive serve(const std::string& name, const std::string& bytes, std::string digest = "",
                      std::optional<size_t> cut = std::nullopt) {
    // An empty digest means the true one of these bytes; a test that wants a mismatch passes its
    // own.
    if (digest.empty()) digest = sha256_hex(bytes);
    TestRoute route = TestRoute::of(bytes);
    if (cut) route = std::move(route).cut_first(*cut);
    server_.route("/latest/" + name, std::move(route));
    // The listing starts with another file's entry, so the digest has to be picked by file name
    // and not by position.
    server_.route("/latest/checksums.sha256",
                  TestRoute::of(std::string(64, '0') + "  other.zip\n" + digest + "  " + name + "\n"));
    return {server_.url("/latest/" + name), server_.url("/latest/checksums.sha256")};
  }
  fs::path install_dir() { return dir_ / "tools" / "ffmpeg"; }
  std::vector<std::string> installed_names() {
    std::vector<std::string> names;
    // The iterator throws when the folder does not exist, so this may be called only after a
    // download has created it.
    for (auto& entry : fs::recursive_directory_iterator(dir_ / "tools")) {
      names.push_back(fs::relative(entry.path(), dir_ / "tools").string());
    }
    // Directory iteration has no defined order; sorting makes the list comparable.
    std::sort(names.begin(), names.end());
    return names;
  }

  TestHttpServer server_;
};

TEST_F(FfmpegDownloadTest, GoodArchivesInstallOnlyTheExecutable) {
  for (std::string format : {"zip", "tar.xz"}) {
    SCOPED_TRACE(format);
    // Without this the files of the zip round could satisfy the checks of the tar.xz round.
    fs::remove_all(dir_ / "tools");
    std::string bytes = archive_of(format, {{"ffmpeg-master/LICENSE.txt", "LGPL"},
                                              {"ffmpeg-master/bin/ffprobe", "probe"},
                                              {"ffmpeg-master/bin/ffmpeg", kProgram},
                                              {"ffmpeg-master/doc/ffmpeg", "a second match is ignored"}});
    auto status = download_ffmpeg_to(install_dir(), serve("ffmpeg-latest-linux64-lgpl." + format, bytes));
    ASSERT_TRUE(status) << status.error();
    EXPECT_EQ(platform::read_file(install_dir() / "ffmpeg").value_or(""), kProgram);
    // Only the folder and the one executable may be there: no licence, no ffprobe, no partial
    // download.
    EXPECT_EQ(installed_names(), (std::vector<std::string>{"ffmpeg", "ffmpeg/ffmpeg"}));
    // Running the file needs the owner's execute bit, which its contents alone do not show.
    EXPECT_NE(fs::status(install_dir() / "ffmpeg").permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_EQ(server_.requests().front().user_agent, "Kavaleon/" + std::string(kVersion));
  }
  // The installed build is the one that is found.
  EXPECT_EQ(find_ffmpeg_in(install_dir(), std::nullopt), install_dir() / "ffmpeg");
}

TEST_F(FfmpegDownloadTest, BadArchivesInstallNothing) {
  const std::string good = archive_of("zip", {{"bin/ffmpeg", kProgram}});
  struct Case {
    const char* name;
    std::string bytes;
    std::string digest;  // empty: the right one
    std::string error_start;
  } cases[] = {
      {"wrong digest", good, std::string(64, 'a'), "The FFmpeg archive failed verification: "},
      {"entry leading outside", archive_of("zip", {{"../../x/ffmpeg", kProgram}, {"/tmp/ffmpeg", kProgram}}), "",
       "FFmpeg archive did not contain ffmpeg"},
      {"name in capitals", archive_of("tar.xz", {{"bin/FFMPEG", kProgram}}), "",
       "FFmpeg archive did not contain ffmpeg"},
      {"not an archive", "just some text, no archive at all", "", "Can't open the FFmpeg archive: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_ / "tools");
    // Apart from the first case the digest is right, so the archive passes verification and must
    // fail on its contents.
    auto status = download_ffmpeg_to(install_dir(), serve("ffmpeg.zip", c.bytes, c.digest));
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().starts_with(c.error_start)) << status.error();
    EXPECT_EQ(installed_names(), std::vector<std::string>{"ffmpeg"});  // the empty folder, no part file
    // Seen from tools/ffmpeg, "../../x/ffmpeg" leads to x/ffmpeg directly under dir_; the next
    // check covers a climb of one level only.
    EXPECT_FALSE(fs::exists(dir_ / "x"));
    EXPECT_FALSE(fs::exists(dir_ / "tools" / "x"));
  }

  // The archive itself is good here, but its listing answers 404. An archive whose digest cannot
  // be learned must be refused like one with a wrong digest.
  server_.route("/latest/ffmpeg.zip", TestRoute::of(good));
  server_.route("/latest/checksums.sha256", TestRoute::error(404));
  auto no_digest = download_ffmpeg_to(install_dir(), {server_.url("/latest/ffmpeg.zip"), server_.url("/latest/checksums.sha256")});
  ASSERT_FALSE(no_digest);
  EXPECT_TRUE(no_digest.error().starts_with("The FFmpeg archive failed verification: ")) << no_digest.error();
  EXPECT_FALSE(fs::exists(install_dir() / "ffmpeg"));
}

TEST_F(FfmpegDownloadTest, InterruptedTransferResumesAndStalePartsAreDropped) {
  // The archive must be longer than the 100000 bytes after which the transfer is cut. Zeros would
  // compress to almost nothing, so they are replaced by random bytes; the fixed seed makes them
  // the same in each run.
  std::string padding(300'000, '\0');
  std::mt19937 random(3);
  for (char& c : padding) c = static_cast<char>(random());  // incompressible
  std::string bytes = archive_of("zip", {{"pad.bin", padding}, {"bin/ffmpeg", kProgram}});
  fs::create_directories(install_dir());
  std::ofstream(install_dir() / "ffmpeg-download.zip.part") << "left by an earlier run";
  auto status = download_ffmpeg_to(install_dir(), serve("ffmpeg.zip", bytes, "", 100'000));
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(platform::read_file(install_dir() / "ffmpeg").value_or(""), kProgram);
  auto requests = server_.requests();
  // The cut transfer, its continuation and the checksum listing make at least three requests.
  ASSERT_GE(requests.size(), 3u);
  EXPECT_FALSE(requests[0].range);  // the stale part file was deleted first
  // The first 100000 bytes, offsets 0 to 99999, were kept, so the second request begins at offset
  // 100000.
  EXPECT_EQ(requests[1].range, "bytes=100000-");
  EXPECT_FALSE(fs::exists(install_dir() / "ffmpeg-download.zip.part"));
}

}  // namespace
}  // namespace kv::media
