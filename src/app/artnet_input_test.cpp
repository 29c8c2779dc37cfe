// The frame update's Art-Net step with a receiver on 127.0.0.1: starting, stopping and
// restarting it from the settings, and the DMX frames reaching the show and the clock.
#include <gtest/gtest.h>

#include <thread>

#include "app/app.h"
#include "app/app_test_support.h"
#include "artnet/test_console.h"
#include "platform/thread.h"

namespace kv {
namespace {

using namespace std::chrono_literals;
using artnet::testing::LoopbackConsole;

struct ArtNetApp {
  testing_support::TestApp test{false};
  LoopbackConsole console;
  std::array<std::uint8_t, 512> channels{};

  App& app() { return *test.app; }

  std::uint16_t port() {
    std::uint16_t bound = 0;
    kv::testing::wait_until(
        [&] {
          if (!app().artnet_rx) return true;
          std::lock_guard lock(app().artnet_rx->shared().mutex);
          bound = app().artnet_rx->shared().bound_port.value_or(0);
          return bound != 0;
        },
        kv::testing::kPatience, 10ms);
    return bound;
  }
  // Sends the channels once and runs the Art-Net step until the frame has been taken.
  void send() {
    const std::uint16_t to = port();
    ASSERT_NE(to, 0);
    std::uint64_t before = 0;
    {
      std::lock_guard lock(app().artnet_rx->shared().mutex);
      before = app().artnet_rx->shared().frame_count;
    }
    ASSERT_TRUE(console.send(to, artnet::make_dmx_packet(app().artnet_config.universe, channels)));
    kv::testing::wait_until(
        [&] {
          std::lock_guard lock(app().artnet_rx->shared().mutex);
          return app().artnet_rx->shared().frame_count > before;
        },
        kv::testing::kPatience, 10ms);
    app().update_artnet();
  }
  void send(std::size_t channel, std::uint8_t value) {
    channels[channel - 1] = value;
    send();
  }
};

TEST(ArtNetInput, FollowsTheSettingsAndAppliesFrames) {
  ArtNetApp a;
  App& app = a.app();
  app.update_artnet();
  EXPECT_FALSE(app.artnet_rx) << "off by default";

  app.artnet_config.enabled = true;
  app.artnet_config.universe = 3;
  app.update_artnet();
  ASSERT_TRUE(app.artnet_rx);
  EXPECT_EQ(app.artnet_applied, (DmxApplied{3, 1, artnet::PatchMode::Full}));

  a.send(1, 51);  // primes only
  EXPECT_EQ(app.composition.master_opacity, 1.0f);
  a.send(1, 102);
  EXPECT_NEAR(app.composition.master_opacity, 0.4f, 1e-6);
  a.send(7, 100);  // BPM 140
  EXPECT_EQ(app.clock.bpm(), 140.0f);
  a.send(2, 2);
  a.send(2, 2);  // column 2 fires on its second frame
  EXPECT_EQ(app.composition.layers[0].playing, 1u);
  EXPECT_EQ(app.composition.layers[1].playing, 1u);

  // A new start address keeps the receiver and its universe but primes again.
  const artnet::ArtNetShared* shared = &app.artnet_rx->shared();
  app.artnet_config.start_address = 2;
  a.send(2, 204);
  EXPECT_EQ(&app.artnet_rx->shared(), shared);
  EXPECT_NEAR(app.composition.master_opacity, 0.4f, 1e-6) << "the first frame after a change only primes";
  a.send(2, 255);
  EXPECT_EQ(app.composition.master_opacity, 1.0f);

  // Another interface restarts the receiver; the patch state is kept.
  app.artnet_config.interface = artnet::Ipv4Address{{127, 0, 0, 1}};
  app.update_artnet();
  ASSERT_TRUE(app.artnet_rx);
  EXPECT_NE(&app.artnet_rx->shared(), shared);
  EXPECT_EQ(app.artnet_started_interface, app.artnet_config.interface);
  EXPECT_TRUE(app.dmx_state.primed);

  // Off: the receiver goes and frames still queued are never applied.
  a.channels[1] = 0;
  ASSERT_TRUE(a.console.send(a.port(), artnet::make_dmx_packet(3, a.channels)));
  std::this_thread::sleep_for(100ms);
  app.artnet_config.enabled = false;
  app.update_artnet();
  EXPECT_FALSE(app.artnet_rx);
  EXPECT_EQ(app.composition.master_opacity, 1.0f);
}

TEST(ArtNetInput, ARefusedThreadSwitchesArtNetOffWithItsMessage) {
  ArtNetApp a;
  App& app = a.app();
  app.artnet_config.enabled = true;
  platform::refuse_thread_starts_for_tests(true);
  app.update_artnet();
  platform::refuse_thread_starts_for_tests(false);
  EXPECT_FALSE(app.artnet_rx);
  EXPECT_FALSE(app.artnet_config.enabled);
  EXPECT_EQ(app.status, "failed to spawn Art-Net thread");
}

}  // namespace
}  // namespace kv
