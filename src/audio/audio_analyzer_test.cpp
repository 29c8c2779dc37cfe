// The band analysis on generated signals: which bands rise, how the automatic gain recovers,
// that every sample format reads alike, and that bad samples never poison the levels.
#include "audio/audio_analyzer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <vector>

namespace kv::audio {
namespace {

constexpr float kRate = 48000.0f;
constexpr std::size_t kLevel = 0, kBass = 1, kMid = 2, kHigh = 3;

// A mono signal of `seconds`, sample by sample.
std::vector<float> signal(double seconds, const std::function<float(double)>& at, float rate = kRate) {
  std::vector<float> samples(static_cast<std::size_t>(seconds * rate));
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = at(static_cast<double>(i) / rate);
  return samples;
}

std::function<float(double)> sine(double hz, double amplitude) {
  return [=](double t) { return static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * hz * t)); };
}

std::unique_ptr<AudioAnalyzer> analyzer(int channels = 1, float gain = 1.0f, float rate = kRate,
                                        std::shared_ptr<SharedAudioLevels> levels = nullptr) {
  Result<std::unique_ptr<AudioAnalyzer>> made = AudioAnalyzer::create({rate, channels, gain, std::move(levels), nullptr});
  EXPECT_TRUE(made) << made.error();
  return std::move(*made);
}

// Feeds `samples` in buffers of 480 frames, calling `after` after each analysis that ran.
void feed(AudioAnalyzer& a, const std::vector<float>& samples, const std::function<void(std::size_t)>& after = {}) {
  for (std::size_t at = 0; at < samples.size(); at += 480) {
    const std::size_t before = a.analyses();
    a.push_f32(std::span(samples).subspan(at, std::min<std::size_t>(480, samples.size() - at)));
    if (after && a.analyses() != before) after(at);
  }
}

void expect_finite(const AudioAnalyzer& a) {
  for (std::size_t band = 0; band < 4; ++band) {
    EXPECT_TRUE(std::isfinite(a.smoothed()[band]) && std::isfinite(a.normalised()[band]) &&
                std::isfinite(a.peaks()[band]))
        << "band " << band;
    EXPECT_GE(a.smoothed()[band], 0.0f);
    EXPECT_LE(a.smoothed()[band], 1.0f);
  }
}

TEST(AudioAnalyzer, BandBinsFollowTheSampleRate) {
  struct Case {
    float rate;
    std::array<BinRange, 4> bins;
  };
  for (const Case& c : {Case{48000.0f, {{{0, 512}, {0, 6}, {6, 85}, {85, 512}}}},
                        Case{44100.0f, {{{0, 557}, {0, 6}, {6, 92}, {92, 557}}}},
                        Case{8000.0f, {{{5, 1024}, {5, 38}, {38, 512}, {512, 1024}}}}}) {
    EXPECT_EQ(band_bins(c.rate), c.bins) << c.rate;
  }
  EXPECT_EQ(band_bins(0.0f)[kBass], (BinRange{0, 0})) << "a rate of 0 gives empty bands, not a crash";
}

TEST(AudioAnalyzer, SampleConversions) {
  EXPECT_EQ(sample_from_u16(32768), 0.0f);
  EXPECT_EQ(sample_from_i16(-32768), -1.0f);
  EXPECT_EQ(sample_from_u16(0), -1.0f);
  EXPECT_EQ(sample_from_i16(16384), 0.5f);
}

TEST(AudioAnalyzer, FirstAnalysisAtTheFullWindowThenEveryHop) {
  auto a = analyzer();
  std::vector<float> frames(1048, 0.25f);
  a->push_f32(std::span(frames).first(1000));
  EXPECT_EQ(a->analyses(), 0u) << "1000 frames do not fill the window";
  a->push_f32(std::span(frames).first(1048));
  EXPECT_EQ(a->analyses(), 1u) << "the 2048th sample analyses";
  a->push_f32(std::span(frames).first(511));
  EXPECT_EQ(a->analyses(), 1u);
  a->push_f32(std::span(frames).first(1));
  EXPECT_EQ(a->analyses(), 2u) << "then every 512 samples";
  a->push_f32({});
  EXPECT_EQ(a->analyses(), 2u) << "an empty buffer does nothing";
}

// Generated signals: which bands rise and which stay low.
TEST(AudioAnalyzer, SignalsDriveTheirBands) {
  std::mt19937 random(7);
  std::uniform_real_distribution<float> noise(-0.5f, 0.5f);
  struct Case {
    const char* name;
    std::function<float(double)> at;
    std::array<float, 4> at_least;  // smoothed level after 2 s
    std::array<float, 4> at_most;
  };
  const std::vector<Case> cases = {
      {"silence", [](double) { return 0.0f; }, {0, 0, 0, 0}, {0, 0, 0, 0}},
      {"60 Hz sine", sine(60, 0.5), {0.9f, 0.9f, 0, 0}, {1, 1, 1, 0.05f}},
      {"1 kHz sine", sine(1000, 0.5), {0.9f, 0, 0.9f, 0}, {1, 0.05f, 1, 0.05f}},
      {"5 kHz sine", sine(5000, 0.5), {0.9f, 0, 0, 0.9f}, {1, 0.05f, 0.05f, 1}},
      {"white noise", [&](double) { return noise(random); }, {0.6f, 0.3f, 0.6f, 0.6f}, {1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = analyzer();
    feed(*a, signal(2.0, c.at));
    for (std::size_t band = 0; band < 4; ++band) {
      EXPECT_GE(a->smoothed()[band], c.at_least[band]) << kBandNames[band];
      EXPECT_LE(a->smoothed()[band], c.at_most[band]) << kBandNames[band];
    }
    expect_finite(*a);
  }
  auto quiet = analyzer();
  feed(*quiet, signal(2.0, [](double) { return 0.0f; }));
  for (float peak : quiet->peaks()) EXPECT_EQ(peak, kPeakFloor) << "silence leaves the peaks at their floor";
}

// A kick drum at 120 BPM: a 60 Hz burst of 100 ms on every beat.
TEST(AudioAnalyzer, BassPeaksOnTheBeatsOfAKick) {
  auto kick = [](double t) {
    const double since_beat = std::fmod(t, 0.5);
    if (since_beat > 0.1) return 0.0f;
    return static_cast<float>(0.8 * std::exp(-since_beat * 20.0) * std::sin(2.0 * std::numbers::pi * 60.0 * t));
  };
  auto a = analyzer();
  // Per beat after the first: the highest bass level in its first 150 ms and the lowest in its
  // last 150 ms.
  std::vector<float> on_beat(8, 0.0f), off_beat(8, 1.0f);
  feed(*a, signal(4.0, kick), [&](std::size_t at) {
    const double t = static_cast<double>(at) / kRate;
    const auto beat = static_cast<std::size_t>(t / 0.5);
    const double phase = t - 0.5 * static_cast<double>(beat);
    if (beat == 0 || beat >= on_beat.size()) return;
    if (phase < 0.15) on_beat[beat] = std::max(on_beat[beat], a->smoothed()[kBass]);
    if (phase > 0.35) off_beat[beat] = std::min(off_beat[beat], a->smoothed()[kBass]);
  });
  for (std::size_t beat = 1; beat < on_beat.size(); ++beat) {
    EXPECT_GT(on_beat[beat], 0.8f) << "on beat " << beat;
    EXPECT_LT(off_beat[beat], 0.1f) << "before beat " << beat + 1;
  }
  EXPECT_LT(a->smoothed()[kHigh], 0.2f);
}

// After a loud passage, quiet input starts low and grows back as the peak halves about every
// 15 s: a level 16 times lower is back at full scale after about 59 s.
TEST(AudioAnalyzer, AutomaticGainRecoversAfterALoudPassage) {
  auto a = analyzer();
  feed(*a, signal(5.0, sine(1000, 0.8)));
  EXPECT_GT(a->normalised()[kMid], 0.99f);
  struct Mark {
    double seconds;
    float low, high;
  };
  const std::vector<Mark> marks = {{1.0, 0.05f, 0.075f}, {15.0, 0.11f, 0.14f}, {30.0, 0.22f, 0.28f}, {65.0, 0.99f, 1.0f}};
  double done = 0.0;
  for (const Mark& mark : marks) {
    feed(*a, signal(mark.seconds - done, [&](double t) { return sine(1000, 0.05)(t + done); }));
    done = mark.seconds;
    EXPECT_GE(a->normalised()[kMid], mark.low) << "after " << mark.seconds << " s of quiet";
    EXPECT_LE(a->normalised()[kMid], mark.high) << "after " << mark.seconds << " s of quiet";
  }
}

// The same signal as floats, 16-bit signed and 16-bit unsigned samples, in stereo with a gain,
// gives the same levels; the two channels are averaged before the gain.
TEST(AudioAnalyzer, EveryBufferFormatGivesTheSameLevels) {
  const std::vector<float> left = signal(1.0, sine(80, 0.3));
  const std::vector<float> right = signal(1.0, sine(3000, 0.2));
  std::vector<float> f32;
  std::vector<std::int16_t> i16;
  std::vector<std::uint16_t> u16;
  for (std::size_t i = 0; i < left.size(); ++i) {
    for (float x : {left[i], right[i]}) {
      const auto q = static_cast<std::int16_t>(std::lround(x * 32767.0f));
      i16.push_back(q);
      u16.push_back(static_cast<std::uint16_t>(q + 32768));
      f32.push_back(sample_from_i16(q));
    }
  }
  std::vector<float> mono;  // the mix the stereo analysers should see, gain included
  for (std::size_t i = 0; i < f32.size(); i += 2) mono.push_back((f32[i] + f32[i + 1]) / 2.0f * 2.0f);

  auto from_f32 = analyzer(2, 2.0f);
  auto from_i16 = analyzer(2, 2.0f);
  auto from_u16 = analyzer(2, 2.0f);
  auto from_mono = analyzer(1, 1.0f);
  for (std::size_t at = 0; at < f32.size(); at += 960) {
    const std::size_t n = std::min<std::size_t>(960, f32.size() - at);
    from_f32->push_f32(std::span(f32).subspan(at, n));
    from_i16->push_i16(std::span(i16).subspan(at, n));
    from_u16->push_u16(std::span(u16).subspan(at, n));
  }
  feed(*from_mono, mono);
  ASSERT_GT(from_f32->analyses(), 80u);
  for (const auto* other : {from_i16.get(), from_u16.get(), from_mono.get()}) {
    ASSERT_EQ(other->analyses(), from_f32->analyses());
    for (std::size_t band = 0; band < 4; ++band) {
      EXPECT_NEAR(other->normalised()[band], from_f32->normalised()[band], 1e-4f) << kBandNames[band];
      EXPECT_NEAR(other->smoothed()[band], from_f32->smoothed()[band], 1e-4f) << kBandNames[band];
      EXPECT_NEAR(other->peaks()[band], from_f32->peaks()[band], 1e-4f) << kBandNames[band];
    }
  }
  EXPECT_GT(from_f32->smoothed()[kBass], 0.9f);
  EXPECT_GT(from_f32->smoothed()[kHigh], 0.9f);
}

// Samples that are not finite count as silence: one of them must not leave the levels or the
// peaks broken for the rest of the run.
TEST(AudioAnalyzer, BadSamplesKeepTheLevelsFinite) {
  constexpr float kNan = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  for (float bad : {kNan, kInf, -kInf, std::numeric_limits<float>::max()}) {
    SCOPED_TRACE(bad);
    auto levels = std::make_shared<SharedAudioLevels>();
    auto a = analyzer(2, 1.0f, kRate, levels);
    std::vector<float> tone;
    for (float x : signal(1.0, sine(1000, 0.5))) tone.insert(tone.end(), {x, x});
    a->push_f32(std::span(tone).first(4096));
    std::vector<float> spoiled(tone.begin(), tone.begin() + 960);
    spoiled[100] = bad;
    spoiled[101] = bad;
    a->push_f32(spoiled);
    a->push_f32(std::vector<float>(960, bad));  // a whole buffer of them
    expect_finite(*a);
    a->push_f32(tone);
    expect_finite(*a);
    EXPECT_GT(a->smoothed()[kMid], 0.9f) << "the levels follow the clean signal again";
    EXPECT_NEAR(levels->smoothed()[kMid], a->smoothed()[kMid], 1e-6f) << "published under the lock";
  }
  // A gain that is not a number (from a damaged setting) reads as silence.
  auto a = analyzer(1, std::numeric_limits<float>::quiet_NaN());
  feed(*a, signal(0.5, sine(1000, 0.5)));
  expect_finite(*a);
  EXPECT_EQ(a->smoothed()[kLevel], 0.0f);
}

TEST(AudioAnalyzer, TheStopFlagSilencesTheCallback) {
  auto levels = std::make_shared<SharedAudioLevels>();
  auto stopped = std::make_shared<std::atomic<bool>>(false);
  auto a = std::move(*AudioAnalyzer::create({kRate, 1, 1.0f, levels, stopped}));
  const std::vector<float> tone = signal(0.2, sine(1000, 0.5));
  a->push_f32(tone);
  const std::size_t before = a->analyses();
  EXPECT_GT(before, 0u);
  stopped->store(true);
  a->push_f32(tone);
  EXPECT_EQ(a->analyses(), before);
}

}  // namespace
}  // namespace kv::audio
