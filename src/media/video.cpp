/*
 * Plays video files by running ffmpeg as a child process and handing its raw frames to the caller.
 * A decoder covers one pass: its thread builds the command line, reads events from FfmpegProcess
 * and sends frames through a channel, while the frame rate and the latest notice travel in a
 * DecoderShared that both sides hold. VideoPlayer chains passes into looping, bouncing or single
 * playback, and often starts the next decoder early so that its frames are ready when the current
 * pass ends. The caller drives it with advance(), then collects the newest frame with
 * take_upload_frame().
 */
#include "media/video.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>
#include <type_traits>
#include <variant>

#include "media/ffmpeg_process.h"
#include "platform/atomic_file.h"
#include "platform/thread.h"

namespace kv::media {
namespace fs = std::filesystem;

namespace {

// Seconds with millisecond precision for ffmpeg's time options: 2.5 gives "2.500".
std::string three_decimals(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

std::string seconds_text(double seconds) {
  char text[64];
  if (seconds >= 1) {
    std::snprintf(text, sizeof text, "%d", static_cast<int>(std::floor(seconds)));
  } else {
    std::snprintf(text, sizeof text, "%.1f", std::floor(seconds * 10) / 10);
  }
  return text;
}

// A narrower video keeps its width, since the smaller of the two widths wins. The quotes keep the
// comma inside min() from ending the filter, and -2 makes ffmpeg derive the height from the aspect
// ratio as an even number.
std::string scale_filter() { return "scale='min(" + std::to_string(MAX_FRAME_WIDTH) + ",iw)':-2"; }

// The longest segment that reverse may hold, from the frame rate and the scaled frame size. A
// stream that was not probed counts as 1920 × 1080 at 60 frames per second.
double reverse_limit_secs(const std::optional<VideoStreamInfo>& stream) {
  double fps = stream && stream->fps > 0 ? stream->fps : 60;
  double width = stream && stream->width > 0 ? stream->width : MAX_FRAME_WIDTH;
  double height = stream && stream->height > 0 ? stream->height : 1080;
  double scaled_width = std::min<double>(width, MAX_FRAME_WIDTH);
  // Repeats what the scale filter does to the height: 3840 × 2160 scaled to a width of 1920 gives
  // 1080. At least 2 is kept so that the division below cannot be by zero.
  double scaled_height = std::max(2.0, std::round(height * scaled_width / width / 2) * 2);
  // Four bytes per RGBA pixel: 1920 × 1080 at 60 frames per second makes 497,664,000 bytes for
  // each second held.
  double bytes_per_second = scaled_width * scaled_height * 4 * fps;
  return std::min(REVERSE_MAX_SECS, REVERSE_MAX_BYTES / bytes_per_second);
}

// Drops the fraction, so 12.5 gives 12. Converting a double that does not fit the integer type is
// undefined, hence both guards; the literal rounds to 2^64, the first value that is too large.
uint64_t frame_count(double value) {
  if (!(value > 0)) return 0;  // negative or not a number
  if (value >= 18446744073709551615.0) return std::numeric_limits<uint64_t>::max();
  return static_cast<uint64_t>(value);
}

bool whole_file(float in_point, float out_point) { return in_point <= 0 && out_point >= 1; }

// Takes off the prefix that names the program, because decode_video puts its own "Could not start
// FFmpeg" before the text.
std::string start_failure_text(const std::string& error, const fs::path& program) {
  std::string prefix = "could not start " + program.native() + ": ";
  return error.starts_with(prefix) ? error.substr(prefix.size()) : error;
}

}  // namespace

// Such a request needs neither the duration nor a following decoder: a single ffmpeg repeats the
// file by itself.
bool is_endless_whole_file(const DecodeRequest& request) {
  return whole_file(request.in_point, request.out_point) && !request.reverse && request.loop_forever;
}

// Options placed before "-i" apply to the input, so the order of the insertions matters. With a
// duration of 10 s and points 0.25 and 0.75 the input gets "-ss 2.500 -to 7.500". An unknown
// duration counts as 0: both positions are then 0, neither option is written and the whole file
// plays forward.
DecodeArguments decode_video_arguments(const fs::path& path, const DecodeRequest& request, double duration,
                                       const std::optional<VideoStreamInfo>& stream) {
  DecodeArguments built;
  // The whitelist lets ffmpeg open its input through the file protocol only, so a media file that
  // refers to other sources cannot make it open network addresses.
  built.args = {"-hide_banner", "-protocol_whitelist", "file"};
  std::string filter = scale_filter();
  if (is_endless_whole_file(request)) {
    built.args.insert(built.args.end(), {"-stream_loop", "-1"});
  } else {
    built.needs_probe = true;
    double d = std::max(duration, 0.0);
    double x = std::clamp(request.in_point, 0.0f, 1.0f) * d;
    double y = std::clamp(request.out_point, 0.0f, 1.0f) * d;
    if (x > 0) built.args.insert(built.args.end(), {"-ss", three_decimals(x)});
    // An end point at the very end needs no option; ffmpeg stops there anyway.
    if (d > 0 && y < d) built.args.insert(built.args.end(), {"-to", three_decimals(y)});
    if (request.reverse) {
      // The frames are scaled down before reverse buffers them.
      double limit = stream || d > 0 ? reverse_limit_secs(stream) : REVERSE_MAX_SECS;
      // The reverse filter holds the whole segment in memory before it gives out its first frame,
      // so the length must be known and within the limit. Otherwise the pass runs forward and the
      // notice says why.
      if (d > 0 && y - x <= limit) {
        filter += ",reverse";
      } else {
        built.notice = "Reverse plays segments up to " + seconds_text(limit) + " s; playing forward.";
      }
    }
  }
  // Sound is dropped and the frames go to standard output as bare RGBA bytes, the layout that
  // FfmpegProcess cuts into frames.
  built.args.insert(built.args.end(), {"-i", ffmpeg_path_argument(path), "-an", "-vf", filter, "-f", "rawvideo",
                                       "-pix_fmt", "rgba", "-"});
  return built;
}

// The rate is kept as the bits of a float. It starts at 30, so the player can divide by it before
// the log has stated the real one.
DecoderShared::DecoderShared() : fps_bits(std::bit_cast<uint32_t>(30.0f)) {}

float DecoderShared::fps() const { return std::bit_cast<float>(fps_bits.load(std::memory_order_relaxed)); }

// Relaxed order is enough because no other data is published through this value.
void DecoderShared::set_fps(float fps) { fps_bits.store(std::bit_cast<uint32_t>(fps), std::memory_order_relaxed); }

// There is one place for a notice, so a newer one replaces an older one that nobody has taken yet.
void post_decoder_notice(DecoderShared& slot, std::string text) {
  std::lock_guard lock(slot.notice_mutex);
  slot.notice = std::move(text);
}

// Body of the decoder thread for one pass. It owns the sending end, so returning from any point
// closes the channel, and the receiving side learns from this that the pass is over. Failures are
// told through the notice slot only.
void decode_video(fs::path path, DecodeRequest request, std::shared_ptr<DecoderShared> shared,
                  VideoFrameChannel::Sender frames) {
  const std::string path_text = path_display_text(path);
  // FFmpeg opens the file by its name: a pipe named like a video would hold it until a writer
  // came. A missing file is left to FFmpeg's own words.
  std::error_code missing;
  if (fs::exists(path, missing)) {
    if (Status file = platform::check_regular_file(path); !file) {
      post_decoder_notice(*shared, path_text + ": " + file.error());
      return;
    }
  }
  const fs::path program = find_ffmpeg();
  double duration = 0;
  std::optional<VideoStreamInfo> stream;
  // A failed probe leaves the duration at 0, which decode_video_arguments treats as unknown. The
  // stream's size and rate are needed only for the memory limit of reverse.
  if (!is_endless_whole_file(request)) {
    duration = probe_video_duration(path).value_or(0);
    if (request.reverse) stream = probe_video_stream(path);
  }
  DecodeArguments built = decode_video_arguments(path, request, duration, stream);
  if (built.notice) post_decoder_notice(*shared, *built.notice);

  auto process = FfmpegProcess::start(program, built.args);
  if (!process) {
    post_decoder_notice(*shared, "Could not start FFmpeg (" + start_failure_text(process.error(), program) +
                                     "). Install it or use Media > Download FFmpeg.");
    return;
  }
  bool sent_any = false;
  bool running = true;
  // The wait of 50 ms bounds how long a quiet ffmpeg can keep the loop from noticing that the
  // receiver is gone.
  while (running && !frames.receiver_gone()) {
    auto event = process->next_event(std::chrono::milliseconds(50));
    if (!event) continue;
    std::visit(
        [&](auto& e) {
          using E = std::decay_t<decltype(e)>;
          if constexpr (std::is_same_v<E, FfmpegInputVideo>) {
            // A rate of 0 means that the log stated none; the earlier value then stays, as the
            // player divides by it.
            if (e.fps > 0) shared->set_fps(e.fps);
            duration_cache().set_stream(path, VideoStreamInfo{e.fps, e.width, e.height});
          } else if constexpr (std::is_same_v<E, FfmpegDuration>) {
            // This is where VideoPlayer::progress gets the duration when no probe was made.
            duration_cache().set_duration(path, e.seconds);
          } else if constexpr (std::is_same_v<E, FfmpegLogLine>) {
            bool fatal = e.level == FfmpegLogLevel::Fatal || e.level == FfmpegLogLevel::Panic;
            // Before the first frame an error probably explains why no picture comes. Once frames
            // flow, a damaged spot is passed over in silence and only fatal messages are shown.
            if (fatal || (e.level == FfmpegLogLevel::Error && !sent_any)) {
              post_decoder_notice(*shared, path_text + ": " + e.text);
            }
          } else if constexpr (std::is_same_v<E, FfmpegRawFrame>) {
            // A false result from send ends the loop.
            running = frames.send(VideoFrame{std::move(e.rgba), e.width, e.height});
            sent_any = true;
          } else if constexpr (std::is_same_v<E, FfmpegReadError>) {
            post_decoder_notice(*shared, "FFmpeg error: " + e.message);
            running = false;
          } else if constexpr (std::is_same_v<E, FfmpegEnd>) {
            running = false;
          }
        },
        *event);
  }
  // The loop may have ended because nobody wants the frames any more, with ffmpeg still running.
  process->stop();
}

VideoDecoder VideoDecoder::spawn(const fs::path& path, const DecodeRequest& request) {
  auto shared = std::make_shared<DecoderShared>();
  auto [sender, receiver] = VideoFrameChannel::make(2);
  // The thread body must be copyable; the sending end is not, so it travels in a shared box.
  auto frames = std::make_shared<VideoFrameChannel::Sender>(std::move(sender));
  // The sender is moved out of its box into decode_video, so it dies when that call returns, even
  // if the box lives longer. The thread holds its own share of DecoderShared and may outlast the
  // VideoDecoder.
  Status started = platform::spawn_named_thread(
      "video-decode", [path, request, shared, frames] { decode_video(path, request, shared, std::move(*frames)); },
      "failed to spawn decode thread");
  if (!started) {
    // The body and its sending end are gone: the pass ends at once without frames, as when ffmpeg
    // cannot open the file.
    post_decoder_notice(*shared, path_display_text(path) + ": " + started.error());
  }
  return VideoDecoder(std::move(receiver), std::move(shared), request);
}

// The pass counts as finished only when the channel is both closed and empty, so frames still
// queued at the end are handed out first.
std::optional<VideoFrame> VideoDecoder::try_take() {
  VideoFrameChannel::Receiver::Empty empty = VideoFrameChannel::Receiver::Empty::Open;
  auto frame = frames_.try_receive(&empty);
  if (frame) {
    ++received_;
  } else if (empty == VideoFrameChannel::Receiver::Empty::Closed) {
    finished_ = true;
  }
  return frame;
}

// Empties the slot under the lock, so a notice is returned once.
std::optional<std::string> VideoDecoder::take_notice() {
  std::lock_guard lock(shared_->notice_mutex);
  return std::exchange(shared_->notice, std::nullopt);
}

// The number of beats matters only in Beats mode; a difference in an unused value must not count
// as another playback.
bool VideoSource::same_playback(const VideoSource& other) const {
  return path == other.path && in_point == other.in_point && out_point == other.out_point &&
         reverse == other.reverse && mode == other.mode && (mode != VideoLoopMode::Beats || beats == other.beats);
}

std::optional<VideoSource> video_source_of(const Clip& clip) {
  const auto* video = std::get_if<VideoFile>(&clip.source);
  if (video == nullptr) return std::nullopt;
  VideoSource source;
  source.path = video->path;
  switch (clip.playback.mode.kind) {
    case LoopMode::Kind::Loop: source.mode = VideoLoopMode::Loop; break;
    case LoopMode::Kind::Bounce: source.mode = VideoLoopMode::Bounce; break;
    case LoopMode::Kind::Once: source.mode = VideoLoopMode::Once; break;
    case LoopMode::Kind::Beats: source.mode = VideoLoopMode::Beats; break;
  }
  source.beats = clip.playback.mode.beats;
  source.in_point = clip.playback.in_point;
  source.out_point = clip.playback.out_point;
  source.reverse = clip.playback.reverse;
  return source;
}

// Beats has no mode of its own in the player and runs as Loop.
VideoPlayer::VideoPlayer(VideoDecoder first, const VideoSource& clip)
    : decoder(std::move(first)),
      path(clip.path),
      in_point(clip.in_point),
      out_point(clip.out_point),
      reverse(clip.reverse),
      mode(clip.mode == VideoLoopMode::Bounce ? Mode::Bounce
           : clip.mode == VideoLoopMode::Once ? Mode::Once
                                              : Mode::Loop),
      source(clip) {}

// Starts the first pass and, where another will follow, the second one as well. A forward loop
// over the whole file needs no second decoder, since ffmpeg repeats it; Once has no further pass;
// Bounce prepares the opposite direction.
VideoPlayer VideoPlayer::create(const VideoSource& clip) {
  bool loops = clip.mode == VideoLoopMode::Loop || clip.mode == VideoLoopMode::Beats;
  VideoPlayer player(VideoDecoder::spawn(clip.path, {clip.in_point, clip.out_point, clip.reverse, loops}), clip);
  DecodeRequest ahead{clip.in_point, clip.out_point, clip.reverse, false};
  if (player.mode == Mode::Loop && !(whole_file(clip.in_point, clip.out_point) && !clip.reverse)) {
    player.next_decoder = VideoDecoder::spawn(clip.path, ahead);
  } else if (player.mode == Mode::Bounce) {
    ahead.reverse = !clip.reverse;
    player.next_decoder = VideoDecoder::spawn(clip.path, ahead);
  }
  return player;
}

// True means backwards. Outside Bounce the clip's own direction holds for each pass.
bool VideoPlayer::pass_direction() const { return mode == Mode::Bounce && flip_next ? !reverse : reverse; }

void VideoPlayer::restart(double t) {
  // The clip starts over: the new pass plays as the first one did.
  stopped = false;
  flip_next = false;
  if (next_decoder && next_decoder->request().reverse != reverse) next_decoder.reset();
  // During a retry wait no pass is started here; advance() does that when the wait is over.
  if (!retry_at) next_pass(t);
}

// Brings the player to clip time t, while `now` serves only the retry wait. It collects a notice,
// handles a jump back, then takes the frames due and moves on to the next pass if this one has
// ended. It does not wait for frames: if none has come, the last picture stays.
std::optional<std::string> VideoPlayer::advance(double t, std::chrono::steady_clock::time_point now) {
  std::optional<std::string> notice = decoder.take_notice();
  if (!notice && next_decoder) notice = next_decoder->take_notice();
  if (notice) {
    // A failure repeated at every pass shows once.
    if (std::find(shown_notices_.begin(), shown_notices_.end(), *notice) != shown_notices_.end()) {
      notice.reset();
    } else {
      // Only the last eight notices are remembered; one that has dropped out can show again.
      if (shown_notices_.size() == 8) shown_notices_.erase(shown_notices_.begin());
      shown_notices_.push_back(*notice);
    }
  }

  // Steps back of up to 0.01 s are taken as jitter of the clock; a larger one means that the clip
  // was started again.
  if (t < last_time - 0.01) restart(t);
  last_time = t;
  if (retry_at) {
    if (now < *retry_at) return notice;
    retry_at.reset();
    next_decoder.reset();  // it was started before the wait; the file may have been mended since
    next_pass(t);
  }
  if (stopped) return notice;

  // A very short pass can end within one call. Three rounds let playback catch up without holding
  // the caller for long.
  for (int round = 0; round < 3; ++round) {
    // The index of the frame due now: 0.5 s into a pass at 25 frames per second gives 12, so
    // frames are taken until 13 have been received.
    uint64_t target = frame_count(decoder.fps() * std::max(t - pass_start, 0.0));
    if (decoder.received() > target) {
      if (!decoder.finished()) return notice;
    } else {
      while (decoder.received() <= target) {
        auto frame = decoder.try_take();
        if (!frame) break;
        latest_frame = std::move(frame);  // an older frame not yet uploaded is dropped
      }
      if (!decoder.finished()) return notice;
    }
    // The pass has ended.
    if (mode == Mode::Once) {
      // The last picture stays; later calls return early until time jumps back.
      stopped = true;
      return notice;
    }
    // A pass without a single frame would end again at once, so a pause keeps ffmpeg from being
    // started at every call.
    if (decoder.received() == 0) {
      retry_at = now + RETRY_AFTER;
      return notice;
    }
    // The next pass begins where the frames ran out, not at the moment this was noticed, so loops
    // do not drift: 50 frames at 25 per second from 10 s end at 12 s. It may not begin later than
    // t.
    double ran_out = static_cast<double>(decoder.received()) / decoder.fps() + pass_start;
    double start = std::min(ran_out, t);
    next_pass(std::isnan(start) ? ran_out : start);
  }
  return notice;
}

void VideoPlayer::next_pass(double start) {
  bool dir = pass_direction();
  bool whole = whole_file(in_point, out_point);
  std::optional<VideoDecoder> taken = std::move(next_decoder);
  // Moving from an optional leaves it holding a moved-from decoder. Without the reset the check
  // further down would return early and no decoder would be prepared.
  next_decoder.reset();
  if (taken && taken->request().reverse != dir) taken.reset();
  if (!taken) taken = VideoDecoder::spawn(path, {in_point, out_point, dir, mode == Mode::Loop && whole && !dir});
  decoder = std::move(*taken);
  ++passes;
  // Flipped before the next decoder is started, so pass_direction() below already gives the
  // direction of the pass after this one.
  if (mode == Mode::Bounce) flip_next = !flip_next;
  pass_start = start;

  if (next_decoder) return;
  if (mode == Mode::Loop && whole) {
    if (reverse) next_decoder = VideoDecoder::spawn(path, {in_point, out_point, reverse, false});
  } else if (mode == Mode::Loop || mode == Mode::Bounce) {
    next_decoder = VideoDecoder::spawn(path, {in_point, out_point, pass_direction(), false});
  }
}

// Each frame is handed out once; the result is empty until advance() has taken a newer one.
std::optional<VideoFrame> VideoPlayer::take_upload_frame() { return std::exchange(latest_frame, std::nullopt); }

std::optional<float> VideoPlayer::progress() const {
  auto duration = duration_cache().duration(path);
  if (!duration) return std::nullopt;
  // The lower bound of 0.01 keeps the span above zero when both points coincide. For a 10 s file
  // played from 0.25 to 0.75 the span is 5 s, and 50 frames at 25 per second give 0.4.
  double span = *duration * std::clamp(out_point - in_point, 0.01f, 1.0f);
  double position = static_cast<double>(decoder.received()) / decoder.fps() / span;
  // A duration of 0 with no frame received gives 0 / 0, and clamp would let the NaN through.
  if (std::isnan(position)) return 0.0f;
  return static_cast<float>(std::clamp(position, 0.0, 1.0));
}

}  // namespace kv::media
