/*
 * Turns monotonic time into a beat count: the tempo times the seconds since an anchor, divided by
 * 60. Tapping and resyncing move the anchor to the present, while a tempo change shifts it so that
 * the count carries on. Nothing ticks between calls, so a reading depends only on the time source,
 * the tempo and the anchor.
 */
#include "app/beat_clock.h"

#include <algorithm>
#include <cmath>

namespace kv {

float clamp_bpm(float bpm) {
  // NaN has to be caught first: every comparison with it is false, so std::clamp would hand it
  // back.
  if (std::isnan(bpm)) return 120.0f;
  return std::clamp(bpm, BeatClock::kMinBpm, BeatClock::kMaxBpm);
}

// Initialising start_ already calls time_source_, so time_source_ must stay declared before it.
BeatClock::BeatClock(float bpm, TimeSource time_source)
    : time_source_(time_source ? std::move(time_source) : TimeSource([] { return std::chrono::steady_clock::now(); })),
      start_(time_source_()),
      bpm_(clamp_bpm(bpm)) {}

double BeatClock::now() const {
  auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(time_source_() - start_);
  return static_cast<double>(elapsed.count()) / 1e9;
}

double BeatClock::beat() const { return static_cast<double>(bpm_) * (now() - anchor_) / 60.0; }

void BeatClock::tap() {
  double t = now();
  if (!taps_.empty() && t - taps_.back() > kTapResetSecs) taps_.clear();
  taps_.push_back(t);
  if (taps_.size() > kMaxTaps) taps_.erase(taps_.begin());
  if (taps_.size() >= 2) {
    double mean_interval = (taps_.back() - taps_.front()) / static_cast<double>(taps_.size() - 1);
    // Taps at the same instant give an infinite tempo, which the clamp turns into 400.
    bpm_ = std::clamp(static_cast<float>(60.0 / mean_interval), kMinBpm, kMaxBpm);
  }
  anchor_ = t;
}

void BeatClock::set_bpm(float bpm) {
  if (!std::isfinite(bpm) || bpm <= 0.0f) return;
  if (bpm == bpm_) return;
  double t = now();
  double beats = static_cast<double>(bpm_) * (t - anchor_) / 60.0;
  bpm_ = bpm;
  // From 120 to 60 bpm at 5 s with anchor 0: beat 10, so the anchor becomes 5 - 10 * 60 / 60 = -5.
  anchor_ = t - beats * 60.0 / static_cast<double>(bpm);
}

void BeatClock::resync() { anchor_ = now(); }

}  // namespace kv
