#pragma once
// The Art-Net receiver's settings, kept between runs.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv::artnet {

// The DMX channel layout of the patch.
enum class PatchMode : std::uint8_t {
  Full,  // a composition block of 8 channels, then 8 channels per layer
  Rgb,   // a master dimmer, then 5 channels per layer: dimmer, speed, red, green, blue
};

struct Ipv4Address {
  std::array<std::uint8_t, 4> octets{};

  // Dotted decimal, such as "127.0.0.1".
  std::string to_string() const;
  bool operator==(const Ipv4Address&) const = default;
};

// Reads exactly four decimal numbers 0..255 separated by dots, without leading zeros.
std::optional<Ipv4Address> parse_ipv4(std::string_view text);

struct ArtNetConfig {
  bool enabled = false;               // the receiver runs while set
  PatchMode mode = PatchMode::Full;
  std::uint16_t patched_layers = 0;   // layers the patch covers; 0 follows the show
  std::uint16_t universe = 0;         // the 15-bit Port-Address listened to
  std::uint16_t start_address = 1;    // first DMX channel of the patch; 0 is taken as 1
  std::optional<Ipv4Address> interface;  // local address to listen on; none = all networks

  bool operator==(const ArtNetConfig&) const = default;
};

}  // namespace kv::artnet
