#pragma once
// ffmpeg as a child process: its command line, its log turned into events, and the raw video
// on its standard output cut into frames.
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/process.h"
#include "platform/result.h"

namespace kv::media {

// The full argument vector: the program, "-loglevel" "level+info", the arguments, and "-n"
// unless one of "-nostdin", "-y", "-n" is there already.
std::vector<std::string> ffmpeg_command(const std::filesystem::path& program,
                                        const std::vector<std::string>& args);

// A path as ffmpeg must see it in its argument vector: the file name's own bytes, never
// re-encoded. A relative name is made absolute so that ffmpeg cannot read it as an option,
// a protocol ("name:...") or standard input ("-").
std::string ffmpeg_path_argument(const std::filesystem::path& path);

// A path as text for messages: its bytes with every invalid UTF-8 sequence replaced by U+FFFD.
std::string path_display_text(const std::filesystem::path& path);

enum class FfmpegLogLevel { Quiet, Panic, Fatal, Error, Warning, Info, Verbose, Debug, Trace, Unknown };

struct FfmpegInputVideo {  // the first video stream of the input
  float fps = 0;           // 0 when the log states none
  uint32_t width = 0;
  uint32_t height = 0;
};
struct FfmpegDuration {  // the input's duration
  double seconds = 0;
};
struct FfmpegOutputVideo {  // the first video stream of the output: the size of the raw frames
  uint32_t width = 0;
  uint32_t height = 0;
};
struct FfmpegLogLine {
  FfmpegLogLevel level = FfmpegLogLevel::Unknown;
  std::string text;  // without the "[context @ 0x...]" and "[level]" prefixes
};
struct FfmpegRawFrame {
  std::vector<uint8_t> rgba;  // width × height × 4 bytes
  uint32_t width = 0;
  uint32_t height = 0;
};
struct FfmpegReadError {
  std::string message;
};
struct FfmpegEnd {};  // ffmpeg closed both of its output streams

using FfmpegEvent = std::variant<FfmpegInputVideo, FfmpegDuration, FfmpegOutputVideo, FfmpegLogLine,
                                 FfmpegRawFrame, FfmpegReadError, FfmpegEnd>;

// Turns ffmpeg's log lines (as written with "-loglevel level+info") into events. Every line
// gives an FfmpegLogLine; the input's duration and the first video stream of the input and of
// the output also give their own event, after the line's.
class FfmpegLogParser {
 public:
  void parse_line(std::string_view line, std::vector<FfmpegEvent>& events);

 private:
  enum class Section { None, Input, Output };
  Section section_ = Section::None;
  int input_index_ = -1;
  bool duration_seen_ = false;
  bool input_video_seen_ = false;
  bool output_video_seen_ = false;
};

// A running ffmpeg with standard input, output and error piped. The child is stopped when
// this object goes away.
class FfmpegProcess {
 public:
  static Result<FfmpegProcess> start(const std::filesystem::path& program, const std::vector<std::string>& args);

  // The next event, waiting at most `wait`; none when nothing came in that time. After
  // FfmpegEnd or FfmpegReadError there are no further events.
  std::optional<FfmpegEvent> next_event(std::chrono::milliseconds wait);

  // Kills ffmpeg if it still runs and waits for it.
  void stop();

 private:
  explicit FfmpegProcess(platform::ChildProcess child) : child_(std::move(child)) {}
  void take_log_bytes(const char* data, size_t size);
  void take_video_bytes(const char* data, size_t size);

  platform::ChildProcess child_;
  FfmpegLogParser parser_;
  std::deque<FfmpegEvent> pending_;
  std::string log_line_;
  bool log_open_ = true;
  bool video_open_ = true;
  bool done_ = false;
  uint32_t frame_width_ = 0;
  uint32_t frame_height_ = 0;
  std::vector<uint8_t> frame_;
  size_t frame_fill_ = 0;
};

}  // namespace kv::media
