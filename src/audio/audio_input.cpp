/*
 * Holds a capture stream together with the levels and stop flag shared with its callback, and
 * turns a stream failure into a stored error.
 */
#include "audio/audio_input.h"

#include <utility>

namespace kv::audio {

AudioInput::AudioInput(std::shared_ptr<SharedAudioLevels> levels, std::shared_ptr<std::atomic<bool>> stopped,
                       std::unique_ptr<CaptureStream> stream)
    : levels_(std::move(levels)), stopped_(std::move(stopped)), stream_(std::move(stream)) {}

AudioInput::~AudioInput() {
  if (stopped_) stopped_->store(true, std::memory_order_release);
  // Closed after the flag is set, so buffers arriving meanwhile can be ignored.
  stream_.reset();
}

BandLevels AudioInput::smoothed_levels() const { return levels_->smoothed(); }

BandLevels AudioInput::levels() const { return levels_->normalised(); }

std::optional<std::string> AudioInput::error() const {
  // A stored error wins; the stream is asked only while none is recorded.
  if (std::optional<std::string> error = levels_->error()) return error;
  if (stream_) {
    if (std::optional<std::string> failure = stream_->failure()) {
      levels_->set_error("Audio input error: " + *failure);
      return levels_->error();
    }
  }
  return std::nullopt;
}

}  // namespace kv::audio
