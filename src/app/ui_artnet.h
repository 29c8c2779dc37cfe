#pragma once
// The "Art-Net / DMX input" window: the receiver's settings, where the desk must send, whether
// DMX arrives, the received channels and the patch sheet. UI thread only.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "artnet/artnet_config.h"
#include "artnet/artnet_shared.h"
#include "artnet/net_interfaces.h"

namespace kv {
class App;
}

namespace kv::ui {

// "net {} · subnet {} · universe {}" of a 15-bit Port-Address.
std::string universe_parts_text(std::uint16_t universe);

// The weak label beside the patch-size field.
std::string patch_size_text(const artnet::ArtNetConfig& config, std::size_t show_layers);

// The Network combo's selected text.
std::string interface_choice_text(const std::optional<artnet::Ipv4Address>& chosen,
                                  const std::vector<artnet::NetInterface>& interfaces);

// The interfaces the send hint lists: the chosen one when it is there, else every interface
// that is not loopback.
std::vector<artnet::NetInterface> send_hint_interfaces(const std::optional<artnet::Ipv4Address>& chosen,
                                                       const std::vector<artnet::NetInterface>& interfaces);

// The first status line while a receiver runs (its lock held), and its colour's meaning.
struct InputStatusLine {
  enum class Tone : std::uint8_t { Error, Waiting, Receiving };
  Tone tone = Tone::Waiting;
  std::string text;
};
InputStatusLine input_status_line(const artnet::ArtNetShared& shared, artnet::Clock::time_point now);

// "Also seen on the network: universes [3, 7]", or empty when none is fresh.
std::string seen_universes_text(const std::vector<std::uint16_t>& universes);

// The DMX meter's bar count: the composition block and at most four layer blocks, up to 512.
std::size_t dmx_meter_bars(std::uint16_t start_address, artnet::PatchMode mode, std::size_t patched_layers);

// The patch sheet's "Copy": the window's text for the configuration and the show's layers.
std::string artnet_patch_text(const App& app);

// The window's body.
void artnet_window(App& app);

}  // namespace kv::ui
