#pragma once
// Audio capture from one input device, analysed into band levels on the audio service's thread.
//
// Threads: `start_audio_input`, `list_audio_inputs` and every `AudioInput` method run on the
// UI thread. The capture callback runs on the audio service's thread; it owns its analyzer and
// shares only the `SharedAudioLevels` (behind its mutex) and the stop flag with the input.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_levels.h"
#include "platform/result.h"

namespace kv::audio {

// The open capture stream behind an input. Destroying it closes the stream; once the
// destructor returns, the callback no longer runs.
class CaptureStream {
 public:
  virtual ~CaptureStream() = default;
  // The service's text when the stream has died (the device went away), else none.
  virtual std::optional<std::string> failure() = 0;
};

class AudioInput {
 public:
  AudioInput(std::shared_ptr<SharedAudioLevels> levels, std::shared_ptr<std::atomic<bool>> stopped,
             std::unique_ptr<CaptureStream> stream);
  // Sets the stop flag first, then closes the stream.
  ~AudioInput();
  AudioInput(const AudioInput&) = delete;
  AudioInput& operator=(const AudioInput&) = delete;

  // Copies taken under the levels' lock.
  BandLevels smoothed_levels() const;
  BandLevels levels() const;
  // "Audio input error: {}" once the stream has reported a failure.
  std::optional<std::string> error() const;

 private:
  std::shared_ptr<SharedAudioLevels> levels_;
  std::shared_ptr<std::atomic<bool>> stopped_;
  std::unique_ptr<CaptureStream> stream_;
};

// The system's capture (library kv_audio_sdl2).
// Opens and starts capture on the named device (exact name; none: the system's default input)
// with the device's own channel count, sample rate and sample format (f32, i16 or u16).
Result<std::unique_ptr<AudioInput>> start_audio_input(const std::optional<std::string>& device, float gain);

// Starts an input for the application; tests put a stand-in here.
using AudioStarter = std::function<Result<std::unique_ptr<AudioInput>>(const std::optional<std::string>&, float)>;

// The names to offer: the default input's first, then every capture device in the service's
// order, without the default's duplicate. Only the default remains when listing fails.
std::vector<std::string> list_audio_inputs();

}  // namespace kv::audio
