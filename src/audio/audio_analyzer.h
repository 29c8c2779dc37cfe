#pragma once
// Band analysis of a capture stream: interleaved samples are mixed to mono into a ring of 2048,
// and every 512 samples the ring is windowed, transformed and summed into four band levels,
// each scaled against its own slowly decaying peak and smoothed.
//
// Threads: an analyzer belongs to one capture callback and is never shared; it publishes its
// results through the `SharedAudioLevels` it was given.
#include <array>
#include <atomic>
#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "audio/audio_levels.h"
#include "platform/result.h"

namespace kv::audio {

inline constexpr std::size_t kFftSize = 2048;
inline constexpr std::size_t kHopSize = 512;
inline constexpr float kPeakFloor = 0.001f;
inline constexpr float kPeakDecay = 0.9995f;  // per analysis: the peak halves in about 1386 analyses
inline constexpr float kAttack = 0.6f;        // smoothing towards a higher value
inline constexpr float kRelease = 0.15f;      // smoothing towards a lower value

// A band's FFT bins [from, to); empty when from >= to.
struct BinRange {
  std::size_t from = 0;
  std::size_t to = 0;
  friend bool operator==(const BinRange&, const BinRange&) = default;
};

// The bins of the four bands at a sample rate: Level 20 Hz..12 kHz, Bass 20..150 Hz, Mid
// 150 Hz..2 kHz, High 2..12 kHz, never past half the sample rate.
std::array<BinRange, 4> band_bins(float sample_rate);

// Sample conversions to -1..1.
constexpr float sample_from_i16(std::int16_t x) { return static_cast<float>(x) / 32768.0f; }
constexpr float sample_from_u16(std::uint16_t x) { return (static_cast<float>(x) - 32768.0f) / 32768.0f; }

class AudioAnalyzer {
 public:
  struct Options {
    float sample_rate = 48000.0f;
    int channels = 1;
    float gain = 1.0f;                              // applied to the mono mix
    std::shared_ptr<SharedAudioLevels> levels;      // where each analysis is published; may be none
    std::shared_ptr<const std::atomic<bool>> stopped;  // once set, buffers are ignored; may be none
  };

  // Fails only when the transform cannot be planned (out of memory).
  static Result<std::unique_ptr<AudioAnalyzer>> create(Options options);
  ~AudioAnalyzer();
  AudioAnalyzer(const AudioAnalyzer&) = delete;
  AudioAnalyzer& operator=(const AudioAnalyzer&) = delete;

  // One buffer of interleaved frames; a trailing partial frame is dropped. Samples that are
  // not finite count as silence.
  void push_f32(std::span<const float> interleaved);
  void push_i16(std::span<const std::int16_t> interleaved);
  void push_u16(std::span<const std::uint16_t> interleaved);

  // The results of the last analysis, and how many analyses have run.
  const BandLevels& normalised() const { return normalised_; }
  const BandLevels& smoothed() const { return smooth_; }
  const BandLevels& peaks() const { return peaks_; }
  std::size_t analyses() const { return analyses_; }

 private:
  explicit AudioAnalyzer(Options options);
  template <class Sample, class Convert>
  void push(std::span<const Sample> interleaved, Convert convert);
  void push_mono(float value);
  void analyse();
  BandLevels band_values();

  Options options_;
  std::array<BinRange, 4> bins_{};
  std::vector<float> ring_ = std::vector<float>(kFftSize, 0.0f);
  std::size_t write_ = 0;
  std::size_t filled_ = 0;
  std::size_t since_ = 0;
  std::vector<float> window_ = std::vector<float>(kFftSize, 0.0f);
  std::vector<std::complex<float>> in_ = std::vector<std::complex<float>>(kFftSize);
  std::vector<std::complex<float>> out_ = std::vector<std::complex<float>>(kFftSize);
  void* plan_ = nullptr;  // the transform's plan (kissfft's configuration)
  BandLevels peaks_{kPeakFloor, kPeakFloor, kPeakFloor, kPeakFloor};
  BandLevels smooth_{};
  BandLevels normalised_{};
  std::size_t analyses_ = 0;
};

}  // namespace kv::audio
