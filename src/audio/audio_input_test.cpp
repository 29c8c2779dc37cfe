// Capture through the system's audio service from a private PulseAudio server that the test
// starts: a tone and a kick pattern played into its null sink come back as band levels.
#include "audio/audio_input.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <functional>
#include <thread>

#include "audio/pulse_fixture.h"
#include "platform/test_wait.h"

namespace kv::audio {
namespace {

using namespace std::chrono_literals;
using testing::PulseServer;
constexpr std::size_t kBass = 1, kHigh = 3;

// Polls `done` every 2 ms until it holds, for as long as a loaded machine may take.
bool wait_for(const std::function<bool()>& done) { return kv::testing::wait_until(done); }

bool finite(const BandLevels& levels) {
  for (float level : levels) {
    if (!std::isfinite(level) || level < 0.0f || level > 1.0f) return false;
  }
  return true;
}

class RealAudio : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    server = PulseServer::start(::testing::UnitTest::GetInstance()->current_test_info()->name(), &why);
    if (!server) GTEST_SKIP() << "No PulseAudio server for the capture tests: " << why;
  }
  std::unique_ptr<AudioInput> capture() {
    Result<std::unique_ptr<AudioInput>> input = start_audio_input(std::string(PulseServer::kCaptureName), 1.0f);
    EXPECT_TRUE(input) << input.error();
    return input ? std::move(*input) : nullptr;
  }
  std::filesystem::path sound(const std::string& file, const std::vector<std::string>& effects) {
    Result<std::filesystem::path> made = server->make_sound(file, effects);
    EXPECT_TRUE(made) << made.error();
    return made.value_or("");
  }

  std::unique_ptr<PulseServer> server;
};

TEST_F(RealAudio, ListsTheCaptureSourceAndMatchesNamesExactly) {
  const std::vector<std::string> names = list_audio_inputs();
  EXPECT_THAT(names, ::testing::Contains(std::string(PulseServer::kCaptureName)));
  for (std::size_t i = 0; i < names.size(); ++i) {
    for (std::size_t j = i + 1; j < names.size(); ++j) EXPECT_NE(names[i], names[j]) << "listed twice";
  }
  for (const std::string near_miss : {"remapped monitor of null output", "Remapped Monitor of Null Output ", ""}) {
    Result<std::unique_ptr<AudioInput>> input = start_audio_input(near_miss, 1.0f);
    ASSERT_FALSE(input) << near_miss;
    EXPECT_EQ(input.error(), "Audio input '" + near_miss + "' not found");
  }
  Result<std::unique_ptr<AudioInput>> fallback = start_audio_input(std::nullopt, 1.0f);
  EXPECT_TRUE(fallback) << "the system's default input opens too: " << fallback.error();
}

TEST_F(RealAudio, AToneRaisesTheHighsAndAKickTheBassOnEveryBeat) {
  const auto tone = sound("tone.wav", {"synth", "20", "sine", "5000", "vol", "0.5"});
  Result<std::filesystem::path> kick = server->make_kick("kick.wav", 80);
  ASSERT_TRUE(kick) << kick.error();
  std::unique_ptr<AudioInput> input = capture();
  ASSERT_TRUE(input);
  EXPECT_EQ(input->smoothed_levels(), (BandLevels{})) << "nothing played yet";

  // The tone raises the high band and leaves the bass low.
  ASSERT_TRUE(server->play(tone));
  ASSERT_TRUE(wait_for([&] {
    const BandLevels levels = input->smoothed_levels();
    return levels[kHigh] > 0.8f && levels[kBass] < 0.2f;
  })) << "high " << input->smoothed_levels()[kHigh] << ", bass " << input->smoothed_levels()[kBass];
  server->stop_playing();
  ASSERT_TRUE(wait_for([&] { return input->smoothed_levels()[kHigh] < 0.05f; })) << "silence after the tone";

  // The kick: the bass band rises on each beat and falls between them, 8 beats in 4 s. The levels
  // are sampled until some 4 s saw at least 5 rises (a sample a loaded machine takes late may miss
  // a beat) and never the highs.
  ASSERT_TRUE(server->play(*kick));
  ASSERT_TRUE(wait_for([&] { return input->smoothed_levels()[kBass] > 0.6f; })) << "no kick arrived";
  testing::LevelRises rises(0.6f, 0.3f);
  float highest = 0;
  const bool beats = wait_for([&] {
    const BandLevels levels = input->smoothed_levels();
    EXPECT_TRUE(finite(levels));
    rises.see(levels[kBass]);
    highest = std::max(highest, levels[kHigh]);
    return rises.within(4s) >= 5;
  });
  EXPECT_TRUE(beats) << rises.total() << " rises of the bass band, never 5 in 4 s";
  EXPECT_LT(highest, 0.3f);
  EXPECT_FALSE(input->error());
}

// The device goes away under a running capture: the input reports it, the levels stay finite
// and the input can still be dropped; the name is then gone from the list.
TEST_F(RealAudio, ADeviceThatVanishesIsReported) {
  const auto tone = sound("tone.wav", {"synth", "20", "sine", "1000", "vol", "0.5"});
  std::unique_ptr<AudioInput> input = capture();
  ASSERT_TRUE(input);
  ASSERT_TRUE(server->play(tone));
  ASSERT_TRUE(wait_for([&] { return input->smoothed_levels()[0] > 0.5f; }));
  ASSERT_TRUE(server->remove_capture_source());
  ASSERT_TRUE(wait_for([&] { return input->error().has_value(); })) << "the loss was not noticed";
  EXPECT_THAT(*input->error(), ::testing::StartsWith("Audio input error: "));
  EXPECT_TRUE(finite(input->smoothed_levels()));
  EXPECT_TRUE(finite(input->levels()));
  input.reset();
  Result<std::unique_ptr<AudioInput>> again = start_audio_input(std::string(PulseServer::kCaptureName), 1.0f);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), std::string("Audio input '") + PulseServer::kCaptureName + "' not found");
}

}  // namespace
}  // namespace kv::audio
