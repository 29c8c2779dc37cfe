// The Art-Net / DMX window and the status strip's DMX indicator, headless.
#include <gtest/gtest.h>

#include <imgui_internal.h>

#include "app/app_test_support.h"
#include "app/frame_update.h"
#include "app/ui_artnet.h"
#include "app/ui_common.h"
#include "app/ui_state.h"
#include "app/ui_status.h"
#include "app/ui_test_support.h"

namespace kv {
namespace {

using artnet::Ipv4Address;
using artnet::NetInterface;
using artnet::PatchMode;
using namespace std::chrono_literals;

// The order matters: the cases below take `kInterfaces[2]` as the list that holds only the
// loopback interface. Only eth0 carries a broadcast address, so the list has entries both with and
// without one.
const std::vector<NetInterface> kInterfaces = {
    {"eth0", {{192, 168, 1, 20}}, {{255, 255, 255, 0}}, Ipv4Address{{192, 168, 1, 255}}},
    {"wlan0", {{10, 0, 0, 5}}, {{255, 0, 0, 0}}, std::nullopt},
    {"lo", {{127, 0, 0, 1}}, {{255, 0, 0, 0}}, std::nullopt},
};

TEST(UiArtNet, SettingsTexts) {
  // The Port-Address splits into 7 bits of net, 4 of subnet and 4 of universe: 261 = 1 * 256 + 0 *
  // 16 + 5.
  EXPECT_EQ(ui::universe_parts_text(261), "net 1 \u00b7 subnet 0 \u00b7 universe 5");
  // The highest 15-bit value, with all three parts at their maximum: 127 * 256 + 15 * 16 + 15.
  EXPECT_EQ(ui::universe_parts_text(32767), "net 127 \u00b7 subnet 15 \u00b7 universe 15");

  artnet::ArtNetConfig full;
  // A default configuration sets no patch size, so the show's 3 layers count: 8 channels for the
  // composition and 8 for each layer, 8 + 3 * 8 = 32.
  EXPECT_EQ(ui::patch_size_text(full, 3), "follows the show (3 now): 32 channels");
  artnet::ArtNetConfig rgb;
  rgb.mode = PatchMode::Rgb;
  rgb.patched_layers = 2;
  // A fixed size wins over the show's layer count. In Rgb mode the composition takes 1 channel and
  // a layer 5, so 1 + 2 * 5 = 11, and the 3 layers of the show are only mentioned.
  EXPECT_EQ(ui::patch_size_text(rgb, 3), "fixed: 11 channels (3 in the show)");

  struct Case {
    std::optional<Ipv4Address> chosen;
    std::vector<NetInterface> list;
    std::string combo;
    std::vector<std::string> hint;  // names of the interfaces the send hint lists
  };
  // With nothing chosen the hint leaves out loopback, so a list of loopback alone gives no hint. A
  // chosen address narrows the hint to its own interface; one that no interface has is still named
  // in the combo, but its hint stays empty.
  const std::vector<Case> cases = {
      {std::nullopt, kInterfaces, "All networks", {"eth0", "wlan0"}},
      {Ipv4Address{{10, 0, 0, 5}}, kInterfaces, "wlan0 \u00b7 10.0.0.5", {"wlan0"}},
      {Ipv4Address{{10, 0, 0, 9}}, kInterfaces, "10.0.0.9 (not connected)", {}},
      {std::nullopt, {kInterfaces[2]}, "All networks", {}},
      {std::nullopt, {}, "All networks", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.combo);
    EXPECT_EQ(ui::interface_choice_text(c.chosen, c.list), c.combo);
    std::vector<std::string> names;
    for (const NetInterface& i : ui::send_hint_interfaces(c.chosen, c.list)) names.push_back(i.name);
    EXPECT_EQ(names, c.hint);
  }

  struct Bars {
    std::uint16_t start;
    PatchMode mode;
    std::size_t layers;
    std::size_t bars;
  };
  // Nine layers count as four: 8 + 4 * 8 = 40 in Full, 1 + 4 * 5 = 21 in Rgb. Near the end of the
  // universe the bars stop at channel 512: from 500 the 40 wanted channels shrink to 512 - 500 + 1
  // = 13.
  for (const Bars& b : std::vector<Bars>{{1, PatchMode::Full, 3, 32}, {1, PatchMode::Full, 9, 40},
                                         {1, PatchMode::Rgb, 9, 21}, {500, PatchMode::Full, 4, 13},
                                         {512, PatchMode::Rgb, 0, 1}, {1, PatchMode::Full, 0, 8}}) {
    EXPECT_EQ(ui::dmx_meter_bars(b.start, b.mode, b.layers), b.bars) << b.start << " " << b.layers;
  }
}

TEST(UiArtNet, InputStatusLines) {
  // No receiver runs on this object, so the test fills its fields without taking the mutex.
  artnet::ArtNetShared shared(0);
  const auto now = artnet::Clock::now();
  EXPECT_EQ(ui::input_status_line(shared, now).text, "Listening, waiting for DMX on this universe...");
  // The same `now` is handed to the function, so the age is exactly 1.5 s however long the test
  // takes.
  shared.last_packet = now - 1500ms;
  shared.frame_count = 3;
  EXPECT_EQ(ui::input_status_line(shared, now).text, "Receiving \u00b7 3 frames \u00b7 last 1.5s ago");
  // The sender is optional: the text above left out "from ..." while it was unset. Only the
  // address is shown, not the port.
  shared.last_source = artnet::Endpoint{{{10, 77, 0, 2}}, 6454};
  const ui::InputStatusLine receiving = ui::input_status_line(shared, now);
  EXPECT_EQ(receiving.tone, ui::InputStatusLine::Tone::Receiving);
  EXPECT_EQ(receiving.text, "Receiving from 10.77.0.2 \u00b7 3 frames \u00b7 last 1.5s ago");
  // The packet time, frame count and sender stay set here, so this shows that an error takes
  // precedence over data that is still fresh.
  shared.error = "Can't listen on UDP port 6454: Address already in use";
  EXPECT_EQ(ui::input_status_line(shared, now).tone, ui::InputStatusLine::Tone::Error);
  EXPECT_EQ(ui::input_status_line(shared, now).text, *shared.error);

  EXPECT_EQ(ui::seen_universes_text({}), "");
  EXPECT_EQ(ui::seen_universes_text({3, 7}), "Also seen on the network: universes [3, 7]");
}

TEST(UiArtNet, DmxIndicatorFollowsTheReceiver) {
  testing_support::TestApp app;
  EXPECT_EQ(ui::dmx_indicator(*app.app).colour, ui::kIdleGrey) << "no receiver";
  app->artnet_config.enabled = true;
  app->update_artnet();
  ASSERT_TRUE(app->artnet_rx);
  artnet::ArtNetShared& shared = app->artnet_rx->shared();
  const auto now = artnet::Clock::now();
  struct Case {
    std::optional<artnet::Clock::time_point> last_packet;
    std::optional<std::string> error;
    ImU32 colour;
    std::string hover;
  };
  // Data counts as fresh for less than two seconds: 1900 ms is green, exactly 2000 ms is already
  // grey. The last case pairs an error with a packet that has just arrived, and the error wins.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, ui::kIdleGrey, "Art-Net enabled, no data"},
      {now - 1900ms, std::nullopt, ui::kAccentGreen, "Receiving Art-Net"},
      {now - 2000ms, std::nullopt, ui::kIdleGrey, "Art-Net enabled, no data"},
      {now, std::string("Can't listen on UDP port 6454: denied"), ui::kAlertRed, "Can't listen on UDP port 6454: denied"},
  };
  for (const Case& c : cases) {
    {
      // The receiver is live here, so its fields are written under its mutex. The inner scope
      // releases the lock before the indicator is asked for.
      std::lock_guard lock(shared.mutex);
      shared.last_packet = c.last_packet;
      shared.error = c.error;
    }
    const ui::Indicator light = ui::dmx_indicator(*app.app, now);
    EXPECT_EQ(light.colour, c.colour) << c.hover;
    EXPECT_EQ(light.hover, c.hover);
  }
}

TEST(UiArtNet, WindowListsInterfacesWhileOpenAndCopiesThePatch) {
  testing_support::HeadlessGui gui;
  testing_support::TestApp app;
  testing_support::FakeFrame fake;
  ui::UiState state;
  // Runs one whole application frame, so opening, closing and starting the receiver are tested
  // through `update_frame` and not by calling the window's function directly.
  auto frame = [&] {
    fake.next_frame();
    gui.frame([&] { update_frame(*app.app, state, fake); });
  };
  app->show_artnet = true;
  frame();
  ImGuiWindow* window = nullptr;
  gui.frame([&] { window = ImGui::FindWindowByName("Art-Net / DMX input"); });
  ASSERT_NE(window, nullptr);
  // Compared with the machine's real interfaces, so no particular names or addresses are expected.
  EXPECT_EQ(app->net_interfaces, artnet::list_ipv4_interfaces());
  EXPECT_FALSE(app->artnet_rx) << "off until enabled";

  // Enabled: the receiver runs (on 127.0.0.1 in tests) and the status block with its meter is laid out.
  app->artnet_config.enabled = true;
  // The second frame draws the window when the first has already had its chance to start the
  // receiver.
  frame();
  frame();
  EXPECT_TRUE(app->artnet_rx);
  app->show_artnet = false;
  frame();
  EXPECT_TRUE(app->net_interfaces.empty()) << "listed anew on the next opening";

  app->artnet_config.mode = PatchMode::Rgb;
  app->artnet_config.universe = 1;
  const std::string text = ui::artnet_patch_text(*app.app);
  // Only the heading is compared here; the text up to the first line break.
  EXPECT_EQ(text.substr(0, text.find('\n')),
            "Kavaleon DMX patch (RGB (master + dimmer, speed, RGB per layer)) - universe 1, start 1");
  // The line breaks at both ends pin two complete, adjacent lines: the column heads and channel 1
  // directly below them.
  EXPECT_NE(text.find("\nCh\tFunction\tValues\n1\tComp: Master dimmer\t0-255 = 0-100%\n"), std::string::npos);
  EXPECT_NE(text.back(), '\n');
}

}  // namespace
}  // namespace kv
