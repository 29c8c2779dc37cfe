/*
 * Runs ffmpeg as a child process and turns its two output pipes into a queue of events. Log bytes
 * from stderr are cut into lines and parsed for durations and video sizes; bytes from stdout are
 * cut into raw frames. The two depend on each other: the output size read from the log sets the
 * frame length, so the log has to be read first. Callers start a process, call next_event until it
 * reports the end or they have enough, then call stop.
 */
#include "media/ffmpeg_process.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/number_text.h"
#include "platform/utf8.h"

namespace kv::media {
namespace fs = std::filesystem;

namespace {

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// Matches the whole name exactly. Unknown tells split_log_line that the bracket holds something
// other than a level.
FfmpegLogLevel level_named(std::string_view name) {
  static constexpr std::pair<std::string_view, FfmpegLogLevel> kLevels[] = {
      {"quiet", FfmpegLogLevel::Quiet},     {"panic", FfmpegLogLevel::Panic},
      {"fatal", FfmpegLogLevel::Fatal},     {"error", FfmpegLogLevel::Error},
      {"warning", FfmpegLogLevel::Warning}, {"info", FfmpegLogLevel::Info},
      {"verbose", FfmpegLogLevel::Verbose}, {"debug", FfmpegLogLevel::Debug},
      {"trace", FfmpegLogLevel::Trace},
  };
  for (auto [text, level] : kLevels) {
    if (text == name) return level;
  }
  return FfmpegLogLevel::Unknown;
}

// Strips "[name @ 0x...] " context prefixes and the "[level] " prefix.
FfmpegLogLine split_log_line(std::string_view line) {
  FfmpegLogLine parsed;
  // "[mov @ 0x55] [error] bad" loses the context on the first pass; the second sets Error and
  // leaves "bad". A bracket that is neither kind stays in the text.
  while (line.starts_with('[')) {
    size_t close = line.find(']');
    if (close == std::string_view::npos) break;
    std::string_view inside = line.substr(1, close - 1);
    FfmpegLogLevel level = level_named(inside);
    if (level != FfmpegLogLevel::Unknown) {
      parsed.level = level;
      line.remove_prefix(close + 1);
      if (line.starts_with(' ')) line.remove_prefix(1);
      break;
    }
    if (inside.find(" @ ") == std::string_view::npos) break;  // not a context prefix
    line.remove_prefix(close + 1);
    if (line.starts_with(' ')) line.remove_prefix(1);
  }
  parsed.text = std::string(line);
  return parsed;
}

// "00:01:02.50" → 62.5
std::optional<double> parse_clock(std::string_view text) {
  // A duration of "N/A" has no colons and gives none. The guard on the second search keeps npos +
  // 1 from being used as a start.
  size_t first = text.find(':');
  size_t second = text.find(':', first == std::string_view::npos ? 0 : first + 1);
  if (first == std::string_view::npos || second == std::string_view::npos) return std::nullopt;
  auto hours = platform::parse_whole_number<double>(text.substr(0, first));
  auto minutes = platform::parse_whole_number<double>(text.substr(first + 1, second - first - 1));
  auto seconds = platform::parse_whole_number<double>(text.substr(second + 1));
  if (!hours || !minutes || !seconds) return std::nullopt;
  return *hours * 3600 + *minutes * 60 + *seconds;
}

// The comma-separated fields of a stream line after "Video:", without nested parentheses.
std::vector<std::string_view> stream_fields(std::string_view text) {
  std::vector<std::string_view> fields;
  int depth = 0;
  size_t start = 0;
  // Runs one step past the end, where a made-up comma closes the last field. In "h264, yuv420p(tv,
  // bt709), 320x240" the comma inside the parentheses is at depth 1, so three fields result.
  for (size_t i = 0; i <= text.size(); ++i) {
    char c = i < text.size() ? text[i] : ',';
    if (c == '(' || c == '[') ++depth;
    // A stray closing bracket must not take the depth below zero, or later commas would no longer
    // split.
    if ((c == ')' || c == ']') && depth > 0) --depth;
    if (c == ',' && depth == 0) {
      fields.push_back(trim(text.substr(start, i - start)));
      start = i + 1;
    }
  }
  return fields;
}

// "29.97 fps", "25 tbr", "1k tbr" → the number before the unit.
std::optional<float> rate_with_unit(std::string_view field, std::string_view unit) {
  // At least two characters must precede the unit, a digit and a space, so a bare "fps" is
  // refused.
  if (!field.ends_with(unit) || field.size() <= unit.size() + 1) return std::nullopt;
  std::string_view number = trim(field.substr(0, field.size() - unit.size()));
  double scale = 1;
  // "1k tbr" leaves "1k" after trimming, then 1 with a scale of 1000, giving 1000.
  if (number.ends_with('k')) {
    scale = 1000;
    number.remove_suffix(1);
  }
  auto value = platform::parse_whole_number<double>(number);
  if (!value || *value <= 0) return std::nullopt;
  return static_cast<float>(*value * scale);
}

// "320x240 [SAR 1:1 DAR 4:3]" → 320, 240
bool parse_size(std::string_view field, uint32_t& width, uint32_t& height) {
  size_t x = field.find('x');
  if (x == std::string_view::npos || x == 0) return false;
  // For "320x240 [SAR 1:1 DAR 4:3]" x is 3 and end is 7, giving "320" and "240". A codec field
  // such as "h264 (avc1 / 0x31)" fails because the text before its x is not all digits.
  size_t end = field.find_first_not_of("0123456789", x + 1);
  std::string_view w = field.substr(0, x);
  std::string_view h = field.substr(x + 1, end == std::string_view::npos ? std::string_view::npos : end - x - 1);
  // Six digits at most keeps each number below 1000000, so stoul cannot throw and the cast loses
  // nothing.
  if (w.find_first_not_of("0123456789") != std::string_view::npos || h.empty() || w.size() > 6 || h.size() > 6) {
    return false;
  }
  if (end != std::string_view::npos && field[end] != ' ') return false;
  width = static_cast<uint32_t>(std::stoul(std::string(w)));
  height = static_cast<uint32_t>(std::stoul(std::string(h)));
  return width > 0 && height > 0;
}

struct VideoStreamFacts {
  float fps = 0;
  uint32_t width = 0;
  uint32_t height = 0;
};

// Gives none for lines that are not video streams. A video line without a readable size or rate
// still gives facts, with zeros in those places.
std::optional<VideoStreamFacts> parse_video_stream(std::string_view text) {
  size_t video = text.find(": Video: ");
  if (!text.starts_with("Stream #") || video == std::string_view::npos) return std::nullopt;
  VideoStreamFacts facts;
  float tbr = 0;
  // The 9 skips ": Video: ". From "h264, yuv420p, 320x240, 25 fps, 50 tbr" come 320, 240 and 25;
  // the tbr value is used only when no fps was stated.
  for (std::string_view field : stream_fields(text.substr(video + 9))) {
    if (facts.width == 0) parse_size(field, facts.width, facts.height);
    if (auto fps = rate_with_unit(field, "fps")) facts.fps = *fps;
    if (auto rate = rate_with_unit(field, "tbr")) tbr = *rate;
  }
  if (facts.fps == 0) facts.fps = tbr;
  return facts;
}

}  // namespace

std::vector<std::string> ffmpeg_command(const fs::path& program, const std::vector<std::string>& args) {
  // The "level" flag makes ffmpeg print the "[info]" prefixes that split_log_line reads. Info is
  // also the level at which it describes inputs and streams, so a quieter setting would leave the
  // parser without facts.
  std::vector<std::string> command{program.native(), "-loglevel", "level+info"};
  command.insert(command.end(), args.begin(), args.end());
  bool has_answer = std::any_of(args.begin(), args.end(), [](const std::string& arg) {
    return arg == "-nostdin" || arg == "-y" || arg == "-n";
  });
  // Without an answer given in advance, ffmpeg could ask whether to overwrite a file and wait on
  // stdin; -n makes it refuse instead.
  if (!has_answer) command.push_back("-n");
  return command;
}

// An absolute path starts with a slash, so a file named "-y.mp4" is not read as an option, nor
// "a:b.mp4" as a protocol. The "./" fallback serves the same end.
std::string ffmpeg_path_argument(const fs::path& path) {
  if (path.is_absolute()) return path.native();
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  if (ec) return "./" + path.native();
  return absolute.native();
}

std::string path_display_text(const fs::path& path) { return platform::utf8_lossy(path.native()); }

// Input and output streams are described by lines of the same form, so the section headings decide
// which fact a line yields. Facts are taken from the first input alone, and each kind at most
// once.
void FfmpegLogParser::parse_line(std::string_view raw, std::vector<FfmpegEvent>& events) {
  FfmpegLogLine line = split_log_line(raw);
  std::string_view text = trim(line.text);
  if (text.starts_with("Input #")) {
    section_ = Section::Input;
    ++input_index_;
  } else if (text.starts_with("Output #")) {
    section_ = Section::Output;
  } else if (text.starts_with("Stream mapping:")) {
    section_ = Section::None;
  }
  std::optional<FfmpegEvent> extra;
  if (section_ == Section::Input && input_index_ == 0 && !duration_seen_ && text.starts_with("Duration: ")) {
    std::string_view value = text.substr(10);
    value = value.substr(0, value.find(','));
    // Marked as seen even when the value does not parse, so "N/A" settles the matter for this
    // input.
    duration_seen_ = true;
    if (auto seconds = parse_clock(trim(value))) extra = FfmpegDuration{*seconds};
  } else if (section_ == Section::Input && input_index_ == 0 && !input_video_seen_) {
    if (auto facts = parse_video_stream(text)) {
      input_video_seen_ = true;
      extra = FfmpegInputVideo{facts->fps, facts->width, facts->height};
    }
  } else if (section_ == Section::Output && !output_video_seen_) {
    // An output line without a size is passed over and a later one may still serve, because frames
    // cannot be cut without a width.
    if (auto facts = parse_video_stream(text); facts && facts->width > 0) {
      output_video_seen_ = true;
      extra = FfmpegOutputVideo{facts->width, facts->height};
    }
  }
  // text is a view into line.text, so the line may be moved away only after all parsing. The log
  // event precedes the fact drawn from it.
  events.emplace_back(std::move(line));
  if (extra) events.push_back(std::move(*extra));
}

Result<FfmpegProcess> FfmpegProcess::start(const fs::path& program, const std::vector<std::string>& args) {
  platform::ProcessOptions options;
  options.pipe_stdin = true;
  auto child = platform::ChildProcess::spawn(ffmpeg_command(program, args), options);
  if (!child) return fail(child.error());
  return FfmpegProcess(std::move(*child));
}

void FfmpegProcess::take_log_bytes(const char* data, size_t size) {
  std::vector<FfmpegEvent> events;
  for (size_t i = 0; i < size; ++i) {
    char c = data[i];
    // ffmpeg ends its progress lines with a bare carriage return, so both characters close a line.
    // The empty line that "\r\n" produces is skipped.
    if (c == '\n' || c == '\r') {
      if (!log_line_.empty()) parser_.parse_line(log_line_, events);
      log_line_.clear();
    } else if (log_line_.size() < 64 * 1024) {
      log_line_ += c;
    }
  }
  for (FfmpegEvent& event : events) {
    if (auto* output = std::get_if<FfmpegOutputVideo>(&event)) {
      // Takes effect at once, before the caller has fetched the event, so that next_event can
      // begin reading video.
      frame_width_ = output->width;
      frame_height_ = output->height;
    }
    pending_.push_back(std::move(event));
  }
}

void FfmpegProcess::take_video_bytes(const char* data, size_t size) {
  // Four bytes per pixel: 320x240 needs 307200. With reads of 65536 bytes, the fifth supplies the
  // missing 45056 and its other 20480 start the next frame.
  size_t frame_bytes = static_cast<size_t>(frame_width_) * frame_height_ * 4;
  while (size > 0) {
    if (frame_.size() != frame_bytes) {
      frame_.assign(frame_bytes, 0);
      frame_fill_ = 0;
    }
    size_t take = std::min(size, frame_bytes - frame_fill_);
    std::memcpy(frame_.data() + frame_fill_, data, take);
    frame_fill_ += take;
    data += take;
    size -= take;
    if (frame_fill_ == frame_bytes) {
      pending_.push_back(FfmpegRawFrame{std::move(frame_), frame_width_, frame_height_});
      // A moved-from vector has no promised size; clearing it makes the check above allocate
      // afresh for the next frame. A partial frame at the end of the stream is never queued.
      frame_.clear();
      frame_fill_ = 0;
    }
  }
}

// Empty means that nothing arrived within the wait, not that the process ended. After the end or a
// read error, every further call returns FfmpegEnd.
std::optional<FfmpegEvent> FfmpegProcess::next_event(std::chrono::milliseconds wait) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  while (true) {
    if (!pending_.empty()) {
      FfmpegEvent event = std::move(pending_.front());
      pending_.pop_front();
      return event;
    }
    if (done_) return FfmpegEnd{};
    if (!log_open_ && !video_open_) {
      // The last line may lack a line ending. Feeding one in delivers its events before the end is
      // reported.
      if (!log_line_.empty()) {
        take_log_bytes("\n", 1);
        continue;
      }
      done_ = true;
      return FfmpegEnd{};
    }
    // Until the frame size is known only the log is read: ffmpeg states it before any frame.
    bool video_readable = video_open_ && (frame_width_ > 0 || !log_open_);
    pollfd polls[2];
    nfds_t count = 0;
    if (log_open_) polls[count++] = {child_.stderr_fd(), POLLIN, 0};
    if (video_readable) polls[count++] = {child_.stdout_fd(), POLLIN, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The cast truncates toward zero, so a wait of 0 normally still polls once without blocking.
    if (count == 0 || left.count() < 0) return std::nullopt;
    int ready = ::poll(polls, count, static_cast<int>(left.count()));
    if (ready < 0) {
      if (errno == EINTR) continue;
      done_ = true;
      return FfmpegReadError{errno_text(errno)};
    }
    if (ready == 0) return std::nullopt;
    char buffer[1 << 16];
    for (nfds_t k = 0; k < count; ++k) {
      // A hang-up is read too: bytes may remain in the pipe, and the read of 0 bytes is what marks
      // it closed.
      if (!(polls[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      bool is_log = polls[k].fd == child_.stderr_fd();
      ssize_t n = ::read(polls[k].fd, buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n < 0) {
        done_ = true;
        return FfmpegReadError{errno_text(errno)};
      }
      if (n == 0) {
        (is_log ? log_open_ : video_open_) = false;
        continue;
      }
      if (is_log) {
        take_log_bytes(buffer, static_cast<size_t>(n));
      } else if (frame_width_ > 0) {
        take_video_bytes(buffer, static_cast<size_t>(n));
      }  // bytes without a known frame size cannot be cut into frames and are dropped
    }
  }
}

void FfmpegProcess::stop() {
  // The kill comes first so that the wait does not depend on ffmpeg finishing by itself; the wait
  // then collects the ended child.
  child_.kill();
  child_.wait();
}

}  // namespace kv::media
