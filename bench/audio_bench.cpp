// Cost of the audio analysis on one core: one second of 48 kHz stereo audio (a tone over
// noise) fed in capture buffers of 1024 frames, as floats and as 16-bit samples. The
// "x_realtime" counter is how many seconds of audio one second of this thread analyses.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <random>
#include <vector>

#include "audio/audio_analyzer.h"

namespace {

constexpr int kRate = 48000;
constexpr std::size_t kBufferFrames = 1024;

// Interleaved samples, 96000 in all, with the right channel the exact negative of the left. The
// peak stays near 0.6, which leaves headroom for the 16-bit conversion, and the tone completes 440
// whole cycles, so it joins up when the second is repeated.
std::vector<float> one_second_stereo() {
  std::mt19937 random(1);
  std::uniform_real_distribution<float> noise(-0.1f, 0.1f);
  std::vector<float> samples;
  for (int i = 0; i < kRate; ++i) {
    const float x = 0.5f * static_cast<float>(std::sin(2.0 * std::numbers::pi * 440.0 * i / kRate)) + noise(random);
    samples.push_back(x);
    samples.push_back(-x);
  }
  return samples;
}

std::unique_ptr<kv::audio::AudioAnalyzer> stereo_analyzer() {
  auto made = kv::audio::AudioAnalyzer::create({static_cast<float>(kRate), 2, 1.0f, nullptr, nullptr});
  if (!made) {
    std::fprintf(stderr, "%s\n", made.error().c_str());
    std::exit(1);
  }
  return std::move(*made);
}

// One analyzer serves all iterations, so its state carries on from one second to the next as in a
// continuous stream.
template <class Sample, class Push>
void analyse_seconds(benchmark::State& state, const std::vector<Sample>& second, Push push) {
  auto analyzer = stereo_analyzer();
  const std::span<const Sample> all(second);
  for (auto _ : state) {
    // Steps in samples, two per frame: 96000 / 2048 makes 46 full buffers and a last one of 1792
    // samples (896 frames), which the min() keeps within the data.
    for (std::size_t at = 0; at < all.size(); at += kBufferFrames * 2) {
      push(*analyzer, all.subspan(at, std::min(kBufferFrames * 2, all.size() - at)));
    }
    benchmark::DoNotOptimize(analyzer->smoothed());
  }
  // Each iteration analyses one second of audio, so iterations per second is the real-time factor:
  // 200 iterations in 2 s would show 100.
  state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  state.counters["analyses"] = static_cast<double>(analyzer->analyses()) / static_cast<double>(state.iterations());
}

void BM_AnalyseSecondOfStereoF32(benchmark::State& state) {
  analyse_seconds(state, one_second_stereo(),
                  [](kv::audio::AudioAnalyzer& a, std::span<const float> buffer) { a.push_f32(buffer); });
}

void BM_AnalyseSecondOfStereoI16(benchmark::State& state) {
  std::vector<std::int16_t> second;
  // Converted before the timed loop, so the 16-bit case does not pay for it.
  for (float x : one_second_stereo()) second.push_back(static_cast<std::int16_t>(std::lround(x * 32767.0f)));
  analyse_seconds(state, second,
                  [](kv::audio::AudioAnalyzer& a, std::span<const std::int16_t> buffer) { a.push_i16(buffer); });
}

BENCHMARK(BM_AnalyseSecondOfStereoF32)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_AnalyseSecondOfStereoI16)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
