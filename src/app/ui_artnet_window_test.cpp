// The Art-Net / DMX input window on a private X server while a console on 127.0.0.1 sends DMX:
// the status turns to receiving and the meter shows the channels. With KAVALEON_SCREENSHOT_DIR
// set, the screen is kept as artnet-window.png.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include <unistd.h>

#include "app/app.h"
#include "app/shell_app.h"
#include "app/ui_common.h"
#include "app/ui_status.h"
#include "app/window_script.h"
#include "artnet/test_console.h"
#include "platform/test_dir.h"
#include "platform/test_wait.h"
#include "platform/secret_store.h"
#include "shell/shell.h"
#include "shell/xvfb_fixture.h"

namespace kv {
namespace {

namespace fs = std::filesystem;
constexpr int kScreenWidth = 1600;
constexpr int kScreenHeight = 1000;

// Pixels of the meter's green bars (accent green at 80% over the dark bar backgrounds) and of
// the accent green text.
size_t green_pixels(const std::vector<uint8_t>& screen) {
  size_t count = 0;
  for (size_t i = 0; i + 2 < screen.size(); i += 3) {
    const int r = screen[i], g = screen[i + 1], b = screen[i + 2];
    count += g > 140 && g - r > 80 && g - b > 20;
  }
  return count;
}

class ArtNetWindow : public testing_support::XvfbWindowTest {
 protected:
  ArtNetWindow() : XvfbWindowTest(kScreenWidth, kScreenHeight) {}
};

TEST_F(ArtNetWindow, ShowsTheDmxArrivingUnderXvfb) {
  const kv::testing::ScratchDir scratch("kv_artnet_window", "main");
  const fs::path store = scratch / "settings.kv";
  const shell::ShellOptions options = main_window(store, 3000);

  artnet::testing::LoopbackConsole console;
  std::array<std::uint8_t, 512> channels{};
  std::vector<uint8_t> screen;
  bool receiving = false;
  bool polled = false;
  ui::Indicator light;
  const auto start = std::chrono::steady_clock::now();
  auto last_look = start;
  auto status = shell::run_native(options, [&](shell::CreationContext& context) {
    AppContext app_context = app_context_from(context);
    app_context.secrets = std::make_unique<platform::MemorySecretStore>();
    app_context.settings_backup_dir = scratch / "aside";
    app_context.artnet_listen = artnet::testing::loopback_listen();
    auto made = std::make_unique<ShellApplication>(App::create(std::move(app_context)), "2026-09-25");
    made->app().artnet_config.enabled = true;
    made->app().artnet_config.universe = 1;
    made->app().show_artnet = true;
    made->set_frame_hook([&](App& app, ui::UiState&, shell::Frame& frame, uint64_t index) {
      const auto now = std::chrono::steady_clock::now();
      if (now - start > kv::testing::kPatience) {
        frame.close();
        return;
      }
      if (!app.artnet_rx) return;
      auto taken = [&] {
        std::lock_guard lock(app.artnet_rx->shared().mutex);
        return app.artnet_rx->shared().frame_count;
      };
      std::uint16_t port = 0;
      {
        std::lock_guard lock(app.artnet_rx->shared().mutex);
        port = app.artnet_rx->shared().bound_port.value_or(0);
      }
      if (port == 0) return;
      const std::uint64_t frames = taken();
      if (!polled) polled = console.send(port, artnet::make_poll_packet());
      // A chase across the faders, moving with the frames; the trigger, clock and blend
      // channels stay put so the show keeps playing.
      for (size_t c = 0; c < channels.size(); ++c) {
        const double phase = static_cast<double>(index) * 0.05 + static_cast<double>(c) * 0.35;
        channels[c] = static_cast<std::uint8_t>(127.5 + 127.5 * std::sin(phase));
      }
      for (size_t c : {1, 2, 3, 4, 6, 9, 11, 17, 19, 25, 27}) channels[c] = 0;
      channels[0] = 255;   // master
      channels[6] = 80;    // 120 BPM
      for (size_t c : {14, 22, 30}) channels[c] = 64;  // scale 100%
      for (size_t c : {15, 23, 31}) channels[c] = 128;  // no rotation
      console.send(port, artnet::make_dmx_packet(1, channels));
      if (index % 10 == 0) console.send(port, artnet::make_dmx_packet(4, channels));  // another universe
      // Once DMX has been drawn, the screen is looked at about once a second until the meter
      // shows it. The receiver takes each packet on a thread of its own: the light is read once
      // it has taken the one just sent, so that a slow frame does not make the data look old.
      if (frames == 0 || now - last_look < std::chrono::seconds(1)) return;
      last_look = now;
      if (!kv::testing::wait_until([&] { return taken() > frames; })) return;
      light = ui::dmx_indicator(app);
      receiving = true;
      screen = xvfb->screenshot_rgb().value_or(std::vector<uint8_t>{});
      if (light.colour == ui::kAccentGreen && green_pixels(screen) > 3000u) {
        if (shots) xvfb->screenshot_png((fs::path(shots) / "artnet-window.png").string());
        frame.close();
      }
    });
    return made;
  });
  ASSERT_TRUE(status) << status.error();
  ASSERT_TRUE(receiving) << "no DMX reached the receiver";
  EXPECT_EQ(light.colour, ui::kAccentGreen);
  EXPECT_EQ(light.hover, "Receiving Art-Net");
  ASSERT_EQ(screen.size(), static_cast<size_t>(kScreenWidth * kScreenHeight * 3));
  EXPECT_GT(green_pixels(screen), 3000u) << "the DMX meter shows no bars";
}

}  // namespace
}  // namespace kv
