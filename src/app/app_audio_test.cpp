// The audio step of the frame: capture follows the settings, errors reach the application,
// and the smoothed levels drive the audio bindings and the compositor. The last test captures
// for real from a private PulseAudio server.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/app_test_support.h"
#include "app/audio_test_support.h"
#include "audio/pulse_fixture.h"
#include "engine/engine.h"
#include "gpu/gpu.h"
#include "platform/test_wait.h"

namespace kv {
namespace {

using namespace testing_support;
using control::AudioBand;
using control::AudioSource;
using control::Target;
using control::TargetKind;

TEST(AppAudio, AFailedStartSwitchesTheInputOffUntilItIsTickedAgain) {
  AudioApp a;
  a.capture->refuse = "Audio input 'Mic' not found";
  a->audio_config = {true, "Mic", 2.0f};
  a->step_audio();
  EXPECT_EQ(a->audio_error, "Audio input 'Mic' not found");
  EXPECT_FALSE(a->audio_config.enabled);
  EXPECT_FALSE(a->audio_input);
  a->step_audio();
  EXPECT_EQ(a.capture->starts.size(), 1u) << "not retried every frame";
  ASSERT_EQ(a.capture->starts[0], (std::pair<std::optional<std::string>, float>{"Mic", 2.0f}));

  a.capture->refuse.reset();
  a->audio_config.enabled = true;
  a->step_audio();
  EXPECT_TRUE(a->audio_input);
  EXPECT_FALSE(a->audio_error) << "a successful start clears the old error";
}

TEST(AppAudio, RunningInputDrivesBindingsAndStopsWhenSwitchedOff) {
  AudioApp a;
  a->control_map.bindings = {
      {AudioSource{AudioBand::Bass, 1.0f}, Target::unit(TargetKind::MasterOpacity)},
      {control::MidiKind::cc(0, 1), Target::unit(TargetKind::Crossfader)},
      {AudioSource{AudioBand::High, 2.0f}, Target::trigger_column(1)},
  };
  const float crossfader = a->composition.crossfader;
  EXPECT_EQ(a->audio_levels(), (audio::BandLevels{})) << "zeros without an input";
  a->audio_config.enabled = true;
  a->step_audio();
  ASSERT_TRUE(a->audio_input);
  a.capture.publish({0.5f, 0.7f, 0.1f, 0.3f});
  a->step_audio();
  EXPECT_FLOAT_EQ(a->composition.master_opacity, 0.7f);
  EXPECT_EQ(a->composition.crossfader, crossfader);
  EXPECT_EQ(a->audio_levels(), (audio::BandLevels{0.5f, 0.7f, 0.1f, 0.3f}));
  // High × 2 = 0.6 crossed the middle: column 2 plays on every layer that has a clip there.
  for (const Layer& layer : a->composition.layers) {
    if (layer.clips.size() > 1 && layer.clips[1]) {
      EXPECT_EQ(layer.playing, 1u) << layer.name;
    }
  }
  const std::uint64_t triggers = a->composition.layers[0].trigger_count;
  a->step_audio();
  EXPECT_EQ(a->composition.layers[0].trigger_count, triggers) << "held: no second trigger while it stays up";
  a.capture.publish({0, 0.2f, 0, 0});
  a->step_audio();
  EXPECT_FLOAT_EQ(a->composition.master_opacity, 0.2f);
  a.capture.publish({0, 0.2f, 0, 0.4f});
  a->step_audio();
  EXPECT_EQ(a->composition.layers[0].trigger_count, triggers + 1) << "the next rise fires again";

  a.capture->failure = "the device went away";
  a->step_audio();
  EXPECT_EQ(a->audio_error, "Audio input error: the device went away");
  EXPECT_TRUE(a->audio_config.enabled) << "a stream error does not switch the input off";

  a->audio_config.enabled = false;
  a->step_audio();
  EXPECT_FALSE(a->audio_input);
  EXPECT_EQ(a.capture->open_streams, 0) << "the stream is closed";
  EXPECT_TRUE(a.capture->stopped->load()) << "the callback was told to stop first";
  EXPECT_EQ(a->audio_levels(), (audio::BandLevels{}));
}

TEST(AppAudio, ARestartStartsAgainWithTheNewSettings) {
  AudioApp a;
  a->audio_config = {true, std::nullopt, 1.0f};
  a->step_audio();
  a->audio_error = "Audio input error: old";
  a->audio_config.device = "USB";
  a->audio_config.gain = 3.0f;
  a->restart_audio_input();
  EXPECT_FALSE(a->audio_input);
  EXPECT_FALSE(a->audio_error);
  a->step_audio();
  ASSERT_EQ(a.capture->starts.size(), 2u);
  EXPECT_EQ(a.capture->starts[1], (std::pair<std::optional<std::string>, float>{"USB", 3.0f}));
  EXPECT_EQ(a.capture->open_streams, 1);
}

// The brightness of the output's centre pixel.
int centre_brightness(App& app, const audio::BandLevels& levels) {
  app.engine->render_frame(app.composition, {app.clock.now(), app.clock.anchor(), app.clock.bpm()}, 1.0 / 60.0,
                           levels);
  auto bytes = gpu::read_texture_rgba8(app.engine->gpu, app.engine->output.texture.get(), kv::testing::kPatience);
  if (!bytes) return -1;
  const std::size_t at = ((app.composition.height / 2) * app.composition.width + app.composition.width / 2) * 4;
  return (*bytes)[at] + (*bytes)[at + 1] + (*bytes)[at + 2];
}

// Real capture: a kick pattern played into the private server's sink drives a Bass ->
// Master opacity mapping, and a shader that shows the bass level reads back brighter on the
// kicks than between them.
TEST(AppAudio, ARealKickDrivesTheMasterOpacityAndTheCompositor) {
  std::string why;
  std::unique_ptr<audio::testing::PulseServer> server = audio::testing::PulseServer::start("app_kick", &why);
  if (!server) GTEST_SKIP() << "No PulseAudio server for the capture test: " << why;
  Result<gpu::GpuContext> device = gpu::create_device();
  ASSERT_TRUE(device) << device.error();
  AudioApp a(&*device, audio::start_audio_input);
  ASSERT_TRUE(a->engine) << a->status;

  Composition set = default_composition();
  set.width = 64;
  set.height = 36;
  set.layers.resize(1);
  set.layers[0].clips.assign(set.columns, std::nullopt);
  set.layers[0].clips[0] = Clip::from_shader(
      named_shader("Bass light", "fn shade(uv: vec2f, p: vec2f, t: f32, beat: f32, a: f32, b: f32, color: vec3f) "
                                 "-> vec4f { return vec4f(vec3f(audio_bass()), 1.0); }"));
  a->set_composition(std::move(set), std::nullopt);
  a->composition.layers[0].trigger(0);
  // The shader compiles on a worker: full bass shows white once it is ready.
  kv::testing::wait_until([&] { return centre_brightness(*a.app, {1, 1, 1, 1}) >= 700; }, kv::testing::kPatience,
                          std::chrono::milliseconds(20));
  std::string notices;
  for (const std::string& notice : a->engine->notices) notices += notice + "; ";
  ASSERT_GE(centre_brightness(*a.app, {1, 1, 1, 1}), 700) << "the test shader never compiled: " << notices;
  EXPECT_LE(centre_brightness(*a.app, {}), 3) << "no bass, no light";

  a->control_map.bindings = {{AudioSource{AudioBand::Bass, 1.0f}, Target::unit(TargetKind::MasterOpacity)}};
  a->audio_config = {true, std::string(audio::testing::PulseServer::kCaptureName), 1.0f};
  a->step_audio();
  ASSERT_TRUE(a->audio_input) << a->audio_error.value_or("");

  Result<std::filesystem::path> kick = server->make_kick("kick.wav", 80);
  ASSERT_TRUE(kick) << kick.error();
  ASSERT_TRUE(server->play(*kick));

  // Frames are drawn until some 8 s saw the master opacity rise at least 5 times (a loaded
  // machine's slow frames may miss a kick now and then), and both a bright frame on a kick and a
  // dark one between kicks.
  audio::testing::LevelRises opacity_rises(0.6f, 0.3f);
  int brightest_on_kick = 0;
  int darkest_between = 1000;
  const bool followed = kv::testing::wait_until(
      [&] {
        a->step_audio();
        const float opacity = a->composition.master_opacity;
        opacity_rises.see(opacity);
        const audio::BandLevels levels = a->audio_levels();
        const int brightness = centre_brightness(*a.app, levels);
        EXPECT_GE(brightness, 0);
        // The output is the bass level, faded by the master opacity the bass set.
        if (levels[1] > 0.7f && opacity > 0.7f) brightest_on_kick = std::max(brightest_on_kick, brightness);
        if (levels[1] < 0.1f && opacity < 0.2f) darkest_between = std::min(darkest_between, brightness);
        return opacity_rises.within(std::chrono::seconds(8)) >= 5 && brightest_on_kick > 300 && darkest_between < 60;
      },
      kv::testing::kPatience, std::chrono::milliseconds(0));
  EXPECT_TRUE(followed) << opacity_rises.total() << " rises, never 5 in 8 s; 16 kicks in 8 s, the master opacity follows the bass";
  EXPECT_GT(brightest_on_kick, 300) << "the compositor's audio vector carries the bass level";
  EXPECT_LT(darkest_between, 60);
  EXPECT_FALSE(a->audio_error);
}

}  // namespace
}  // namespace kv
