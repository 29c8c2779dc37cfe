#include "media/video.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "media/ffmpeg_process.h"
#include "media/media_test_support.h"
#include "platform/test_pipe.h"
#include "platform/test_wait.h"
#include "platform/thread.h"

namespace kv::media {
namespace {
namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::MediaTest;
using kv::testing::kPatience;
using kv::testing::wait_until;

std::vector<std::string> command_for(const DecodeRequest& request, double duration,
                                     std::optional<VideoStreamInfo> stream = VideoStreamInfo{25, 320, 240}) {
  return ffmpeg_command("ffmpeg", decode_video_arguments("/v/clip.mp4", request, duration, stream).args);
}

std::vector<std::string> expected_command(std::vector<std::string> seek, const std::string& filter) {
  std::vector<std::string> command{"ffmpeg", "-loglevel", "level+info", "-hide_banner", "-protocol_whitelist", "file"};
  command.insert(command.end(), seek.begin(), seek.end());
  for (const char* arg : {"-i", "/v/clip.mp4", "-an", "-vf"}) command.push_back(arg);
  command.push_back(filter);
  for (const char* arg : {"-f", "rawvideo", "-pix_fmt", "rgba", "-", "-n"}) command.push_back(arg);
  return command;
}

const std::string kScale = "scale='min(1920,iw)':-2";

TEST(DecodeArguments, SeeksLoopsAndFilters) {
  struct Case {
    const char* name;
    DecodeRequest request;
    double duration;
    std::vector<std::string> seek;
    std::string filter;
  } cases[] = {
      {"segment 25..50 % of 10 s", {0.25f, 0.5f, false, true}, 10, {"-ss", "2.500", "-to", "5.000"}, kScale},
      {"endless whole file", {0, 1, false, true}, 10, {"-stream_loop", "-1"}, kScale},
      {"whole file once", {0, 1, false, false}, 10, {}, kScale},
      {"out point 1 adds no -to", {0.5f, 1, false, false}, 10, {"-ss", "5.000"}, kScale},
      {"in point 0 adds no -ss", {0, 0.5f, false, true}, 10, {"-to", "5.000"}, kScale},
      {"no duration: whole file", {0.25f, 0.5f, false, false}, 0, {}, kScale},
      {"reverse of 60 s exactly", {0, 1, true, true}, 60, {}, kScale + ",reverse"},
      {"reverse of a segment", {0.1f, 0.2f, true, false}, 100, {"-ss", "10.000", "-to", "20.000"}, kScale + ",reverse"},
      {"reverse of 61 s plays forward", {0, 1, true, false}, 61, {}, kScale},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(command_for(c.request, c.duration), expected_command(c.seek, c.filter));
  }
}

TEST(DecodeArguments, ReverseFallsBackToForwardWithANotice) {
  struct Case {
    const char* name;
    double duration;
    std::optional<VideoStreamInfo> stream;
    std::optional<std::string> notice;
  } cases[] = {
      {"60 s at 320x240", 60, VideoStreamInfo{25, 320, 240}, std::nullopt},
      {"61 s", 61, VideoStreamInfo{25, 320, 240}, "Reverse plays segments up to 60 s; playing forward."},
      {"no duration", 0, VideoStreamInfo{25, 320, 240}, "Reverse plays segments up to 60 s; playing forward."},
      // 4K frames are scaled to 1920 × 1080 first; 30 of them a second fill the memory bound in 4 s.
      {"10 s of 4K", 10, VideoStreamInfo{30, 3840, 2160}, "Reverse plays segments up to 4 s; playing forward."},
      {"4 s of 4K", 4, VideoStreamInfo{30, 3840, 2160}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto built = decode_video_arguments("/v/clip.mp4", {0, 1, true, false}, c.duration, c.stream);
    EXPECT_EQ(built.notice, c.notice);
    EXPECT_EQ(built.args[std::find(built.args.begin(), built.args.end(), "-vf") - built.args.begin() + 1],
              c.notice ? kScale : kScale + ",reverse");
  }
}

TEST(DecodeArguments, RawFileNameReachesFfmpeg) {
  const fs::path odd("/clips/\xff\xfe night.mp4");
  auto args = decode_video_arguments(odd, {}, 0, std::nullopt).args;
  auto input = std::find(args.begin(), args.end(), "-i");
  ASSERT_NE(input, args.end());
  EXPECT_EQ(*(input + 1), odd.native());
}

// Advances the player to clip time t until a frame is taken (a pass that starts ffmpeg may take
// long on a loaded machine).
std::optional<VideoFrame> frame_at(VideoPlayer& player, double t, std::vector<std::string>* notices = nullptr) {
  std::optional<VideoFrame> frame;
  wait_until(
      [&] {
        auto notice = player.advance(t);
        if (notice && notices) notices->push_back(*notice);
        frame = player.take_upload_frame();
        return frame.has_value();
      },
      kPatience, 1ms);
  return frame;
}

VideoSource source_of(const fs::path& path, VideoLoopMode mode, float in = 0, float out = 1, bool reverse = false) {
  VideoSource source;
  source.path = path;
  source.mode = mode;
  source.in_point = in;
  source.out_point = out;
  source.reverse = reverse;
  return source;
}

constexpr double kFrame = 1.0 / 25;
double at_frame(int k) { return k * kFrame + 1e-4; }

TEST_F(MediaTest, WholeFileLoopPlaysFramesByTheClockInOneProcess) {
  fs::path clip = make_clip("loop.mp4", 2);
  VideoPlayer player = VideoPlayer::create(source_of(clip, VideoLoopMode::Loop));
  EXPECT_FALSE(player.next_decoder);
  for (int k = 0; k < 80; k += 4) {  // through the end of the file and on
    auto frame = frame_at(player, at_frame(k));
    ASSERT_TRUE(frame) << "no frame at " << k;
    EXPECT_EQ(frame->width, 64u);
    EXPECT_EQ(frame->height, 48u);
    EXPECT_EQ(frame->rgba.size(), 64u * 48 * 4);
    // The frames due are taken as they arrive, and no more.
    wait_until(
        [&] {
          player.advance(at_frame(k));
          return player.decoder.received() >= static_cast<uint64_t>(k + 1);
        },
        kPatience, 1ms);
    EXPECT_EQ(player.decoder.received(), static_cast<uint64_t>(k + 1));
  }
  EXPECT_EQ(player.passes, 1u);  // ffmpeg loops the file itself
  EXPECT_FLOAT_EQ(player.decoder.fps(), 25.0f);
  auto progress = player.progress();
  ASSERT_TRUE(progress);
  EXPECT_FLOAT_EQ(*progress, 1.0f);  // 77 frames into a 2 s file, clamped
}

TEST_F(MediaTest, SegmentPassesRepeatTheSegment) {
  fs::path clip = make_clip("segment.mp4", 2);
  VideoPlayer player = VideoPlayer::create(source_of(clip, VideoLoopMode::Loop, 0.25f, 0.5f));
  ASSERT_TRUE(player.next_decoder);  // the second pass starts ahead
  std::vector<VideoFrame> first_pass;
  int k = 0;
  while (player.passes == 1 && k < 40) {
    auto frame = frame_at(player, at_frame(k++));
    ASSERT_TRUE(frame);
    if (player.passes == 1) first_pass.push_back(std::move(*frame));
    else EXPECT_EQ(frame->rgba, first_pass.front().rgba);  // the segment starts over
  }
  EXPECT_EQ(player.passes, 2u);
  EXPECT_NEAR(static_cast<double>(first_pass.size()), 12.5, 1.5);  // 0.5 s of the 2 s clip
  EXPECT_NEAR(player.pass_start, first_pass.size() * kFrame, 1e-6);
  // The position inside the 0.5 s segment, from the frames of the current pass.
  auto progress = player.progress();
  ASSERT_TRUE(progress);
  EXPECT_FLOAT_EQ(*progress, float(player.decoder.received() / 25.0 / 0.5));
}

TEST_F(MediaTest, BounceAlternatesDirection) {
  fs::path clip = make_clip("bounce.mp4", 2);
  VideoPlayer player = VideoPlayer::create(source_of(clip, VideoLoopMode::Bounce));
  ASSERT_TRUE(player.next_decoder);
  EXPECT_TRUE(player.next_decoder->request().reverse);  // the backward pass already runs
  std::vector<std::vector<uint8_t>> passes[3];
  std::vector<bool> reversed;
  for (int k = 0; k < 150; ++k) {
    auto frame = frame_at(player, at_frame(k));
    ASSERT_TRUE(frame) << "no frame at " << k;
    ASSERT_LE(player.passes, 3u);
    if (reversed.size() < player.passes) reversed.push_back(player.pass_reversed());
    passes[player.passes - 1].push_back(std::move(frame->rgba));
  }
  EXPECT_EQ(reversed, (std::vector<bool>{false, true, false}));
  ASSERT_EQ(passes[0].size(), 50u);
  ASSERT_EQ(passes[1].size(), 50u);
  EXPECT_TRUE(std::equal(passes[1].begin(), passes[1].end(), passes[0].rbegin()));  // the same frames, backward
  EXPECT_EQ(passes[2].front(), passes[0].front());
  EXPECT_NE(passes[0].front(), passes[0].back());

  // Clip time going back restarts the clip as it began: forward, then backward.
  auto restarted = frame_at(player, 0.0);
  ASSERT_TRUE(restarted);
  EXPECT_FALSE(player.pass_reversed());
  EXPECT_EQ(restarted->rgba, passes[0].front());
  ASSERT_TRUE(player.next_decoder);
  EXPECT_TRUE(player.next_decoder->request().reverse);
}

TEST_F(MediaTest, OnceHoldsTheLastFrameUntilTheClockGoesBack) {
  fs::path clip = make_clip("once.mp4", 2);
  VideoPlayer player = VideoPlayer::create(source_of(clip, VideoLoopMode::Once, 0.5f, 1));
  EXPECT_FALSE(player.next_decoder);
  // The clip time runs on in steps of 2 ms to past the segment's end, and stays there until the
  // pass has ended (ffmpeg may be slow to start and to end on a loaded machine).
  int k = 0;
  wait_until(
      [&] {
        player.advance(std::min(k++ * 0.002, 1.5));
        return player.stopped;
      },
      kPatience, 1ms);
  ASSERT_TRUE(player.stopped);
  EXPECT_TRUE(player.take_upload_frame());
  uint64_t taken = player.decoder.received();
  EXPECT_NEAR(static_cast<double>(taken), 25, 1.5);
  player.advance(10.0);
  EXPECT_FALSE(player.take_upload_frame());
  EXPECT_EQ(player.decoder.received(), taken);
  EXPECT_TRUE(frame_at(player, 0.0));  // the clip time went back: it plays again
  EXPECT_FALSE(player.stopped);
  EXPECT_EQ(player.passes, 2u);
}

TEST_F(MediaTest, UnopenableFileGivesOneNoticeAndNoProcessPerFrame) {
  // A pipe named like a video is told at once: FFmpeg would wait in open() until a writer came.
  const kv::testing::TrapPipe pipe(dir_ / "trap.mp4");
  const std::string reverse_notice = "Reverse plays segments up to 60 s; playing forward.";
  for (const auto& [missing, mode] : {std::pair{dir_ / "missing.mp4", VideoLoopMode::Loop},
                                      std::pair{dir_ / "missing.mp4", VideoLoopMode::Bounce},
                                      std::pair{pipe.path(), VideoLoopMode::Loop}}) {
    SCOPED_TRACE(missing.filename().string() + " " + std::to_string(static_cast<int>(mode)));
    VideoPlayer player = VideoPlayer::create(source_of(missing, mode));
    std::vector<std::string> notices;
    double t = 0;
    auto ffmpeg_notices = [&] {
      return std::count_if(notices.begin(), notices.end(),
                           [&](const std::string& n) { return n.starts_with(missing.string() + ": "); });
    };
    // Frames at 60 Hz until the pass has failed, then a second more.
    auto step = [&] {
      if (auto notice = player.advance(t, std::chrono::steady_clock::now())) notices.push_back(*notice);
      t += 1.0 / 60;
      std::this_thread::sleep_for(16ms);
    };
    wait_until([&] {
      step();
      return player.retry_at && ffmpeg_notices() > 0;
    }, kPatience, 0ms);
    ASSERT_TRUE(player.retry_at);
    for (int i = 0; i < 60; ++i) step();
    // The ffmpeg notice comes once. The backward pass of Bounce may also say that it cannot
    // reverse (a file without a duration), unless its ffmpeg notice replaced that one first.
    EXPECT_EQ(ffmpeg_notices(), 1) << ::testing::PrintToString(notices);
    for (const std::string& notice : notices) {
      if (notice.starts_with(missing.string() + ": ")) continue;
      EXPECT_TRUE(mode == VideoLoopMode::Bounce && notice == reverse_notice) << notice;
    }
    EXPECT_EQ(player.passes, 1u);
    // After the wait the player tries again, once, without repeating the notices.
    const size_t shown = notices.size();
    auto later = std::chrono::steady_clock::now() + VideoPlayer::RETRY_AFTER;
    for (int i = 0; i < 100; ++i) {
      if (auto notice = player.advance(t, later)) notices.push_back(*notice);
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(player.passes, 2u);
    EXPECT_EQ(notices.size(), shown) << ::testing::PrintToString(notices);
  }
}

// Every thread start is refused while it lives.
struct RefusedThreadStarts {
  RefusedThreadStarts() { platform::refuse_thread_starts_for_tests(true); }
  ~RefusedThreadStarts() { platform::refuse_thread_starts_for_tests(false); }
};

TEST_F(MediaTest, RefusedDecodeThreadIsANoticeAndAFailedPassThatIsRetried) {
  fs::path clip = make_clip("refused.mp4", 1);
  const std::string refused = path_display_text(clip) + ": failed to spawn decode thread";
  for (VideoLoopMode mode : {VideoLoopMode::Loop, VideoLoopMode::Bounce, VideoLoopMode::Once}) {
    SCOPED_TRACE(static_cast<int>(mode));
    std::optional<VideoPlayer> player;
    std::vector<std::string> notices;
    {
      RefusedThreadStarts refusing;
      player.emplace(VideoPlayer::create(source_of(clip, mode, 0, 0.5f)));
      for (int frame = 0; frame < 10; ++frame) {
        if (auto notice = player->advance(frame / 60.0)) notices.push_back(*notice);
      }
    }
    EXPECT_EQ(notices, std::vector<std::string>{refused});  // once, from either decoder
    EXPECT_FALSE(player->take_upload_frame());
    if (mode == VideoLoopMode::Once) {
      EXPECT_TRUE(player->stopped);
      continue;
    }
    // The pass is retried after the wait, like a file ffmpeg could not open; now it plays.
    EXPECT_TRUE(player->retry_at);
    auto later = std::chrono::steady_clock::now() + VideoPlayer::RETRY_AFTER;
    std::optional<VideoFrame> frame;
    wait_until(
        [&] {
          player->advance(0.2, later);
          frame = player->take_upload_frame();
          return frame.has_value();
        },
        kPatience, 1ms);
    EXPECT_TRUE(frame);
    EXPECT_EQ(player->passes, 2u);
  }
}

TEST(VideoSourceOf, TakesPathAndPlaybackOfVideoClipsOnly) {
  auto clip = Clip::from_path("/clips/a.mp4");
  ASSERT_TRUE(clip);
  clip->playback = {LoopMode::every_beats(4), 0.25f, 0.75f, true};
  auto source = video_source_of(*clip);
  ASSERT_TRUE(source);
  EXPECT_EQ(source->path, "/clips/a.mp4");
  EXPECT_EQ(source->mode, VideoLoopMode::Beats);
  EXPECT_EQ(source->beats, 4u);
  EXPECT_EQ(source->in_point, 0.25f);
  EXPECT_EQ(source->out_point, 0.75f);
  EXPECT_TRUE(source->reverse);
  clip->speed = 2;  // speed is not part of the playback a player keeps
  EXPECT_TRUE(video_source_of(*clip)->same_playback(*source));
  EXPECT_FALSE(video_source_of(*Clip::from_path("/clips/a.png")));
}

TEST_F(MediaTest, MissingFfmpegSaysHowToGetIt) {
  std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (dir_ / "no-programs").c_str(), 1);
  VideoPlayer player = VideoPlayer::create(source_of(dir_ / "any.mp4", VideoLoopMode::Once));
  std::vector<std::string> notices;
  wait_until(
      [&] {
        if (auto notice = player.advance(0.5)) notices.push_back(*notice);
        return player.stopped;
      },
      kPatience, 1ms);
  if (auto notice = player.advance(0.5)) notices.push_back(*notice);
  ::setenv("PATH", saved.c_str(), 1);
  EXPECT_EQ(notices, std::vector<std::string>{
                         "Could not start FFmpeg (No such file or directory). Install it or use Media > Download FFmpeg."});
  EXPECT_TRUE(player.stopped);
}

// The ffmpeg processes this test process has started and not yet reaped.
int ffmpeg_children() {
  int count = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    size_t open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    int parent = 0;
    rest >> state >> parent;
    if (line.substr(open + 1, close - open - 1) == "ffmpeg" && parent == ::getpid()) ++count;
  }
  return count;
}

TEST_F(MediaTest, DroppingAPlayerStopsItsFfmpeg) {
  fs::path clip = make_clip("drop.mp4", 2);
  {
    VideoPlayer player = VideoPlayer::create(source_of(clip, VideoLoopMode::Bounce));
    ASSERT_TRUE(frame_at(player, 0.0));
    EXPECT_GE(ffmpeg_children(), 1);  // the passes wait with full channels
  }
  int running = -1;
  wait_until([&] { return (running = ffmpeg_children()) == 0; }, kPatience, 10ms);
  EXPECT_EQ(running, 0);
}

}  // namespace
}  // namespace kv::media
