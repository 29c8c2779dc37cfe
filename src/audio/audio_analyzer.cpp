/*
 * Turns interleaved capture samples into four band levels. The push methods convert and mix frames
 * to mono, and push_mono stores them in the ring and starts analyse once the window is full and a
 * hop has passed. analyse takes raw levels from band_values, scales them by decaying peaks,
 * smooths them and publishes both results. The ring, peaks and smoothing carry over between
 * buffers, so samples must arrive in stream order.
 */
#include "audio/audio_analyzer.h"

#include <kiss_fft.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kv::audio {
namespace {

// band_values casts std::complex buffers to kissfft's type, which needs equal element sizes.
static_assert(sizeof(kiss_fft_cpx) == sizeof(std::complex<float>), "kissfft must use float samples");

// The bin holding frequency f; negative or invalid frequencies give 0.
std::size_t bin_of(float f, float bin_width) {
  // At 48000 Hz a bin is 23.4375 Hz wide, so 150 Hz gives 6.4 and lands in bin 6. A width of 0
  // gives infinity or NaN, caught below.
  const double bin = std::floor(static_cast<double>(f) / static_cast<double>(bin_width));
  if (!std::isfinite(bin) || !(bin > 0.0)) return 0;
  // Limited before the cast, because converting a double too large for size_t is undefined.
  if (bin >= static_cast<double>(kFftSize)) return kFftSize;
  return static_cast<std::size_t>(bin);
}

// Only bins below half the transform count (up to half the sample rate).
std::size_t top_of(float f, float bin_width) { return std::min(bin_of(f, bin_width), kFftSize / 2); }

float finite_or(float value, float fallback) { return std::isfinite(value) ? value : fallback; }

}  // namespace

// Bass ends at the bin where Mid starts, and Mid where High starts, so none is counted in both.
// Only the upper ends are capped: at 3000 Hz High would run from 1365 to 1024, which counts as
// empty.
std::array<BinRange, 4> band_bins(float sample_rate) {
  const float b = sample_rate / static_cast<float>(kFftSize);
  return {{
      {bin_of(20.0f, b), top_of(12000.0f, b)},
      {bin_of(20.0f, b), top_of(150.0f, b)},
      {bin_of(150.0f, b), top_of(2000.0f, b)},
      {bin_of(2000.0f, b), top_of(12000.0f, b)},
  }};
}

Result<std::unique_ptr<AudioAnalyzer>> AudioAnalyzer::create(Options options) {
  std::unique_ptr<AudioAnalyzer> analyzer(new AudioAnalyzer(std::move(options)));
  analyzer->plan_ = kiss_fft_alloc(static_cast<int>(kFftSize), 0, nullptr, nullptr);
  if (analyzer->plan_ == nullptr) return fail("Out of memory for the audio analysis");
  return analyzer;
}

AudioAnalyzer::AudioAnalyzer(Options options) : options_(std::move(options)) {
  // push divides by the channel count, so 0 or less is raised to 1.
  options_.channels = std::max(options_.channels, 1);
  bins_ = band_bins(options_.sample_rate);
  // The periodic Hann window: the denominator is the size, not the size minus one.
  for (std::size_t i = 0; i < kFftSize; ++i) {
    window_[i] = static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) /
                                                         static_cast<double>(kFftSize)));
  }
}

AudioAnalyzer::~AudioAnalyzer() { kiss_fft_free(plan_); }

void AudioAnalyzer::push_f32(std::span<const float> interleaved) {
  push(interleaved, [](float x) { return x; });
}

void AudioAnalyzer::push_i16(std::span<const std::int16_t> interleaved) { push(interleaved, sample_from_i16); }

void AudioAnalyzer::push_u16(std::span<const std::uint16_t> interleaved) { push(interleaved, sample_from_u16); }

template <class Sample, class Convert>
void AudioAnalyzer::push(std::span<const Sample> interleaved, Convert convert) {
  // Read once per buffer: a buffer already under way is still finished.
  if (options_.stopped && options_.stopped->load(std::memory_order_acquire)) return;
  const std::size_t channels = static_cast<std::size_t>(options_.channels);
  const std::size_t frames = interleaved.size() / channels;
  for (std::size_t frame = 0; frame < frames; ++frame) {
    float sum = 0.0f;
    for (std::size_t c = 0; c < channels; ++c) {
      // One bad sample must not reach the transform: it would poison every later analysis.
      sum += finite_or(convert(interleaved[frame * channels + c]), 0.0f);
    }
    // Checked again after mixing, since finite samples can overflow when summed and the gain
    // itself may be NaN.
    push_mono(finite_or(sum / static_cast<float>(channels) * options_.gain, 0.0f));
  }
}

// since_ also counts while the ring first fills, so the first analysis comes at sample 2048 and
// the next at 2560.
void AudioAnalyzer::push_mono(float value) {
  ring_[write_] = value;
  write_ = (write_ + 1) % kFftSize;
  filled_ = std::min(filled_ + 1, kFftSize);
  ++since_;
  if (filled_ == kFftSize && since_ >= kHopSize) {
    since_ = 0;
    analyse();
  }
}

// Relies on a full ring, where write_ points at the oldest sample. A level is the root mean square
// of the band's bin magnitudes over 1024: two bins of 1024 and 0 give about 0.707.
BandLevels AudioAnalyzer::band_values() {
  // Oldest sample first.
  for (std::size_t i = 0; i < kFftSize; ++i) in_[i] = {ring_[(write_ + i) % kFftSize] * window_[i], 0.0f};
  kiss_fft(static_cast<kiss_fft_cfg>(plan_), reinterpret_cast<const kiss_fft_cpx*>(in_.data()),
           reinterpret_cast<kiss_fft_cpx*>(out_.data()));
  BandLevels values{};
  for (std::size_t band = 0; band < values.size(); ++band) {
    const BinRange range = bins_[band];
    // An empty band stays 0; going on would divide by zero or wrap the unsigned difference.
    if (range.from >= range.to) continue;
    double sum = 0.0;
    for (std::size_t i = range.from; i < range.to; ++i) sum += static_cast<double>(std::norm(out_[i]));
    values[band] = static_cast<float>(std::sqrt(sum / static_cast<double>(range.to - range.from)) / 1024.0);
  }
  return values;
}

void AudioAnalyzer::analyse() {
  const BandLevels values = band_values();
  for (std::size_t band = 0; band < values.size(); ++band) {
    const float v = finite_or(values[band], 0.0f);
    // A state that is not finite (it cannot become one from finite input, but must never
    // stick) starts again from its initial value.
    const float decayed = finite_or(peaks_[band], kPeakFloor) * kPeakDecay;
    // The floor keeps the divisor below above zero. With a peak of 0.5 and v of 0.1, the peak
    // decays to 0.49975 and the normalised level is about 0.2.
    peaks_[band] = std::max({decayed, v, kPeakFloor});
    normalised_[band] = std::clamp(v / peaks_[band], 0.0f, 1.0f);
    const float smooth = finite_or(smooth_[band], 0.0f);
    // Rises faster than it falls: from 0.8 towards 0.2, one analysis moves 15% of the gap, to
    // 0.71.
    const float k = normalised_[band] > smooth ? kAttack : kRelease;
    smooth_[band] = smooth + (normalised_[band] - smooth) * k;
  }
  ++analyses_;
  if (options_.levels) options_.levels->store(normalised_, smooth_);
}

}  // namespace kv::audio
