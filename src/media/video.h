#pragma once
// Video playback through ffmpeg child processes. A VideoPlayer keeps the playback state of one
// trigger of a video clip; each decoding pass runs one ffmpeg on a "video-decode" thread that
// sends raw RGBA frames over a channel of two frames. Everything but the decoder threads runs
// on the UI thread, inside the engine's frame. The GPU side (the "video" texture, and which
// player a layer uses) is the engine's (media/engine_video.h): it takes the newest due frame
// with VideoPlayer::take_upload_frame.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "media/ffmpeg.h"
#include "model/composition.h"
#include "platform/channel.h"

namespace kv::media {

struct VideoFrame {
  std::vector<uint8_t> rgba;  // width × height × 4 bytes, rows top to bottom
  uint32_t width = 0;
  uint32_t height = 0;
};

struct DecodeRequest {
  float in_point = 0;   // fractions of the file's duration
  float out_point = 1;
  bool reverse = false;
  bool loop_forever = false;
};

// Reverse play holds the whole segment in ffmpeg's memory: segments are limited in length and
// in the bytes their frames take.
inline constexpr double REVERSE_MAX_SECS = 60;
inline constexpr double REVERSE_MAX_BYTES = 1024.0 * 1024 * 1024;
inline constexpr uint32_t MAX_FRAME_WIDTH = 1920;

// The decoder's arguments after "-loglevel" "level+info" (ffmpeg_command adds those and "-n").
struct DecodeArguments {
  std::vector<std::string> args;
  std::optional<std::string> notice;  // set when reverse had to play forward
  bool needs_probe = false;           // the duration matters (not an endless whole-file loop)
};
// `duration` is the probed duration (0 when none); `stream` the probed first video stream.
DecodeArguments decode_video_arguments(const std::filesystem::path& path, const DecodeRequest& request,
                                       double duration, const std::optional<VideoStreamInfo>& stream);
// Whether a request plays the whole file forward in one endless ffmpeg loop (no probe needed).
bool is_endless_whole_file(const DecodeRequest& request);

// What a decoder thread shares with its player.
struct DecoderShared {
  std::atomic<uint32_t> fps_bits;  // the float's bits; 30.0 until the file's rate is known
  std::mutex notice_mutex;
  std::optional<std::string> notice;  // the latest message for the user, at most one

  DecoderShared();
  float fps() const;
  void set_fps(float fps);
};

// Replaces the slot's text; an older text not yet collected is dropped.
void post_decoder_notice(DecoderShared& slot, std::string text);

using VideoFrameChannel = BoundedChannel<VideoFrame>;

// The body of a "video-decode" thread: probes when needed, runs ffmpeg, sends frames until
// ffmpeg ends or the receiver goes, then stops ffmpeg.
void decode_video(std::filesystem::path path, DecodeRequest request, std::shared_ptr<DecoderShared> shared,
                  VideoFrameChannel::Sender frames);

// The player's handle on one decoding pass. Dropping it ends the pass: the thread notices
// within a few milliseconds, stops ffmpeg and ends.
class VideoDecoder {
 public:
  // Starts the thread. When the system refuses it, the decoder is one whose pass has ended
  // without frames, its notice "<path>: failed to spawn decode thread".
  static VideoDecoder spawn(const std::filesystem::path& path, const DecodeRequest& request);

  // One frame without waiting; raises `received`. Sets `finished` when the channel is empty and
  // the thread has ended.
  std::optional<VideoFrame> try_take();
  std::optional<std::string> take_notice();
  float fps() const { return shared_->fps(); }
  uint64_t received() const { return received_; }
  bool finished() const { return finished_; }
  const DecodeRequest& request() const { return request_; }

 private:
  VideoDecoder(VideoFrameChannel::Receiver frames, std::shared_ptr<DecoderShared> shared, DecodeRequest request)
      : frames_(std::move(frames)), shared_(std::move(shared)), request_(request) {}

  VideoFrameChannel::Receiver frames_;
  std::shared_ptr<DecoderShared> shared_;
  DecodeRequest request_;
  uint64_t received_ = 0;
  bool finished_ = false;
};

// The loop modes of a clip's playback, as the engine hands them over.
enum class VideoLoopMode { Loop, Bounce, Once, Beats };

// A video clip's source path and playback, as they were when its player was made.
struct VideoSource {
  std::filesystem::path path;
  VideoLoopMode mode = VideoLoopMode::Loop;
  uint32_t beats = 0;  // the count of a Beats mode; ignored otherwise
  float in_point = 0;
  float out_point = 1;
  bool reverse = false;

  bool same_playback(const VideoSource& other) const;  // the comparison that keeps a player
};

// The source and playback of a clip whose source is a video; none for other clips.
std::optional<VideoSource> video_source_of(const Clip& clip);

struct VideoPlayer {
  enum class Mode { Loop, Bounce, Once };  // a Beats clip plays as Loop

  VideoDecoder decoder;
  std::optional<VideoDecoder> next_decoder;
  std::filesystem::path path;
  double pass_start = 0;
  double last_time = 0;
  float in_point = 0;
  float out_point = 1;
  bool reverse = false;
  bool flip_next = true;  // the pass after the current one plays opposite to `reverse` (Bounce)
  bool stopped = false;   // a Once pass has ended
  Mode mode = Mode::Loop;
  VideoSource source;
  std::optional<VideoFrame> latest_frame;

  // A pass that gave no frame (ffmpeg cannot open the file) holds the player until this time,
  // so that a broken file does not start ffmpeg at every frame.
  std::optional<std::chrono::steady_clock::time_point> retry_at;
  uint64_t passes = 1;  // passes started, the first included

  static constexpr std::chrono::seconds RETRY_AFTER{5};

  // A new player for `clip`, its first pass (and the one after, where the mode needs it)
  // already decoding.
  static VideoPlayer create(const VideoSource& clip);

  // Moves the frame clock to clip time `t` (seconds) and takes the frames that are due. Returns
  // at most one decoder notice for the engine's notice list (each text once per player).
  std::optional<std::string> advance(double t,
                                     std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());

  // Ends the current pass and starts the next at clip time `start`.
  void next_pass(double start);

  // The newest due frame not yet uploaded, leaving none. The engine writes it into `texture`,
  // creating the texture anew when !texture.fits(frame).
  std::optional<VideoFrame> take_upload_frame();

  // The playing position (0..1) inside the segment; none while the duration is unknown.
  // Reverse and bounce are not taken into account.
  std::optional<float> progress() const;

  // The direction of the current pass.
  bool pass_reversed() const { return decoder.request().reverse; }

 private:
  VideoPlayer(VideoDecoder first, const VideoSource& clip);
  void restart(double t);
  bool pass_direction() const;
  std::vector<std::string> shown_notices_;
};

}  // namespace kv::media
