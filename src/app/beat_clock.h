#pragma once
// The live tempo: a continuous beat count driven by the monotonic clock.
// UI thread only.
#include <chrono>
#include <functional>
#include <vector>

namespace kv {

class BeatClock {
 public:
  using TimeSource = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr float kMinBpm = 20.0f;
  static constexpr float kMaxBpm = 400.0f;
  static constexpr size_t kMaxTaps = 8;
  static constexpr double kTapResetSecs = 2.0;

  // `bpm` is clamped to 20..400 (a non-finite tempo becomes 120). The time source is the
  // steady clock unless a test injects its own.
  explicit BeatClock(float bpm, TimeSource time_source = {});

  // Seconds since the clock was created.
  double now() const;
  // Beats since the anchor at the live tempo; does not wrap.
  double beat() const;
  float bpm() const { return bpm_; }
  double anchor() const { return anchor_; }
  const std::vector<double>& taps() const { return taps_; }

  // One tap: each tap is a downbeat; two or more taps within 2 s of each other set the tempo
  // from their mean interval (the last 8 taps).
  void tap();
  // Changes the tempo so that the beat count carries on without a jump. A non-finite tempo is
  // ignored; callers clamp to 20..400.
  void set_bpm(float bpm);
  // The current moment becomes beat 0.
  void resync();

 private:
  TimeSource time_source_;
  std::chrono::steady_clock::time_point start_;
  std::vector<double> taps_;
  double anchor_ = 0.0;
  float bpm_ = 120.0f;
};

// Clamps a tempo to 20..400; NaN becomes 120 so it never reaches the clock.
float clamp_bpm(float bpm);

}  // namespace kv
