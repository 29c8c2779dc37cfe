/*
 * Drives the beat clock with a time that moves only when a test says so, so results are repeatable
 * and nothing sleeps. A table of tap gaps checks the tempo that tapping gives, and the single
 * tests cover tempo changes, bad tempos, clamping and resync. Each test creates the time first,
 * then a clock that reads it.
 */
#include "app/beat_clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kv {
namespace {

// A hand-driven clock: tests move time explicitly.
struct FakeTime {
  std::chrono::steady_clock::time_point now{};
  void advance(double secs) {
    // The clock counts whole ticks, so fractional seconds need this explicit, truncating cast.
    now += std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(secs));
  }
  BeatClock::TimeSource source() {
    // The source reads this object through its address, so a FakeTime must outlive its clock and
    // must not be moved.
    return [this] { return now; };
  }
};

struct TapCase {
  const char* name;
  std::vector<double> gaps;  // seconds before each tap after the first
  float start_bpm;
  float expected_bpm;
};

class BeatClockTaps : public ::testing::TestWithParam<TapCase> {};

TEST_P(BeatClockTaps, TempoFollowsTaps) {
  const TapCase& c = GetParam();
  FakeTime time;
  BeatClock clock(c.start_bpm, time.source());
  // Moves off time 0, where the anchor starts, so the anchor check below can fail if a tap leaves
  // it alone.
  time.advance(1.0);
  clock.tap();
  for (double gap : c.gaps) {
    time.advance(gap);
    clock.tap();
  }
  EXPECT_NEAR(clock.bpm(), c.expected_bpm, 1e-3) << c.name;
  EXPECT_DOUBLE_EQ(clock.anchor(), clock.now()) << "every tap is a downbeat";
  EXPECT_LE(clock.taps().size(), 8u);
}

// A gap of exactly 2.0 s still counts, as only a longer one clears the list. After {0.5, 2.5} one
// tap is left, so the 120 from the first pair stays. Of ten taps the last eight span seven gaps:
// 4.2 s / 7 = 0.6 s, or 100 bpm.
INSTANTIATE_TEST_SUITE_P(
    Cases, BeatClockTaps,
    ::testing::Values(TapCase{"single tap keeps tempo", {}, 133.0f, 133.0f},
                      TapCase{"half second gives 120", {0.5}, 90.0f, 120.0f},
                      TapCase{"two seconds gives 30", {2.0, 2.0}, 90.0f, 30.0f},
                      TapCase{"gap over two seconds restarts", {0.5, 2.5}, 90.0f, 120.0f},
                      TapCase{"ten steady taps use last eight", {0.6, 0.6, 0.6, 0.6, 0.6, 0.6, 0.6, 0.6, 0.6}, 90.0f, 100.0f},
                      TapCase{"fast taps clamp to 400", {0.1, 0.1}, 90.0f, 400.0f},
                      TapCase{"simultaneous taps clamp to 400", {0.0}, 90.0f, 400.0f}),
    [](const auto& info) {
      // GoogleTest accepts only letters, digits and underscores in the names of parameterised
      // tests, so the spaces must go.
      std::string name = info.param.name;
      for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return name;
    });

TEST(BeatClock, SetBpmKeepsBeatContinuous) {
  FakeTime time;
  BeatClock clock(120.0f, time.source());
  time.advance(5.0);
  ASSERT_DOUBLE_EQ(clock.beat(), 10.0);
  clock.set_bpm(60.0f);
  EXPECT_NEAR(clock.beat(), 10.0, 1e-9);
  time.advance(1.0);
  EXPECT_NEAR(clock.beat(), 11.0, 1e-9);
}

TEST(BeatClock, SameTempoDoesNotMoveAnchor) {
  FakeTime time;
  BeatClock clock(120.0f, time.source());
  time.advance(3.0);
  clock.set_bpm(120.0f);
  EXPECT_DOUBLE_EQ(clock.anchor(), 0.0);
}

TEST(BeatClock, NonFiniteTempoNeverReachesClock) {
  FakeTime time;
  BeatClock clock(std::numeric_limits<float>::quiet_NaN(), time.source());
  EXPECT_EQ(clock.bpm(), 120.0f);
  time.advance(2.0);
  clock.set_bpm(std::numeric_limits<float>::quiet_NaN());
  clock.set_bpm(std::numeric_limits<float>::infinity());
  EXPECT_EQ(clock.bpm(), 120.0f);
  EXPECT_TRUE(std::isfinite(clock.beat()));
  EXPECT_EQ(clamp_bpm(std::numeric_limits<float>::quiet_NaN()), 120.0f);
}

TEST(BeatClock, HalveAndDoubleClamp) {
  EXPECT_EQ(clamp_bpm(30.0f * 0.5f), 20.0f);
  EXPECT_EQ(clamp_bpm(300.0f * 2.0f), 400.0f);
}

TEST(BeatClock, ResyncMakesNowBeatZero) {
  FakeTime time;
  BeatClock clock(120.0f, time.source());
  // This is beat 14.6 at 120 bpm, so a reading of 0 can only come from the resync.
  time.advance(7.3);
  clock.resync();
  EXPECT_DOUBLE_EQ(clock.beat(), 0.0);
  time.advance(0.5);
  EXPECT_NEAR(clock.beat(), 1.0, 1e-9);
}

}  // namespace
}  // namespace kv
