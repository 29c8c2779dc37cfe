#pragma once
// The results of the audio analysis, shared between the capture callback and the UI thread.
#include <array>
#include <mutex>
#include <optional>
#include <string>

namespace kv::audio {

// One value per band, in band order: the whole spectrum ("Level"), bass, mids, highs. The
// index is `control::AudioBand`'s position.
using BandLevels = std::array<float, 4>;

inline constexpr std::array<const char*, 4> kBandNames{"Level", "Bass", "Mid", "High"};

struct AudioLevels {
  std::optional<std::string> error;  // set by the stream's error report; capture is not restarted
  BandLevels smoothed{};             // 0..1, with fast attack and slower release
  BandLevels normalised{};           // 0..1, each analysis against the band's decaying peak
};

// The one piece of state that the audio service's thread and the UI thread both touch. Each
// side holds the lock only to copy a few values in or out.
class SharedAudioLevels {
 public:
  void store(const BandLevels& normalised, const BandLevels& smoothed) {
    std::lock_guard lock(mutex_);
    levels_.normalised = normalised;
    levels_.smoothed = smoothed;
  }
  void set_error(std::string text) {
    std::lock_guard lock(mutex_);
    levels_.error = std::move(text);
  }
  AudioLevels copy() const {
    std::lock_guard lock(mutex_);
    return levels_;
  }
  BandLevels smoothed() const {
    std::lock_guard lock(mutex_);
    return levels_.smoothed;
  }
  BandLevels normalised() const {
    std::lock_guard lock(mutex_);
    return levels_.normalised;
  }
  std::optional<std::string> error() const {
    std::lock_guard lock(mutex_);
    return levels_.error;
  }

 private:
  mutable std::mutex mutex_;
  AudioLevels levels_;
};

}  // namespace kv::audio
