#pragma once
// The state the "artnet-input" thread shares with the UI thread, and the rules that change it.
// Every field is read and written under `mutex`; the functions below expect the caller to hold it.
#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "artnet/artnet_config.h"
#include "artnet/artnet_packet.h"

namespace kv::artnet {

using Clock = std::chrono::steady_clock;
using DmxFrame = std::array<std::uint8_t, kDmxChannels>;

inline constexpr std::size_t kMaxQueuedFrames = 128;
inline constexpr std::size_t kMaxSeenUniverses = 64;
inline constexpr std::chrono::seconds kSeenUniverseLifetime{5};

struct Endpoint {
  Ipv4Address address;
  std::uint16_t port = 0;
  bool operator==(const Endpoint&) const = default;
};

// Another universe seen on the network.
struct SeenUniverse {
  std::uint16_t universe = 0;
  Clock::time_point last_seen;
};

struct ArtNetShared {
  explicit ArtNetShared(std::uint16_t universe_in = 0) : universe(universe_in) {}

  mutable std::mutex mutex;
  DmxFrame frame{};                       // the latest data of `universe`
  std::deque<DmxFrame> frames;            // one copy of `frame` per packet taken, oldest first
  std::vector<SeenUniverse> seen;         // in order of first appearance
  std::optional<std::string> error;       // what ended the thread
  std::optional<std::string> notice;      // the latest non-fatal notice
  std::optional<Clock::time_point> last_packet;
  std::optional<Endpoint> last_source;
  std::uint64_t frame_count = 0;          // packets taken since start or the last universe change
  std::uint64_t poll_count = 0;           // ArtPoll requests answered
  std::uint64_t ignored_count = 0;        // datagrams dropped (not Art-Net, too short, ...)
  std::uint64_t polls_throttled = 0;      // ArtPoll requests not answered by the reply limit
  std::uint16_t universe = 0;
  std::optional<std::uint16_t> bound_port;  // the UDP port the thread listens on, once bound
};

// An ArtDmx packet of `universe` from `sender`: taken when it is the shared universe (its data
// laid over `frame`, a copy queued), else recorded as seen.
void take_dmx_packet(ArtNetShared& shared, std::uint16_t universe, std::span<const std::uint8_t> data,
                     Endpoint sender, Clock::time_point now);

// Drops the seen universes whose last packet is 5 whole seconds old or more.
void prune_seen_universes(ArtNetShared& shared, Clock::time_point now);

// The seen universes younger than 5 s, ascending.
std::vector<std::uint16_t> seen_universe_numbers(const ArtNetShared& shared, Clock::time_point now = Clock::now());

// Listens to another universe from now on: the frame, queue, seen list, notice, packet time,
// source and frame count start afresh; the error and the poll count stay. The same universe
// changes nothing.
void switch_universe(ArtNetShared& shared, std::uint16_t universe);

// Whole seconds from `then` to `now`, as the status displays count them.
std::int64_t whole_seconds_between(Clock::time_point then, Clock::time_point now);

}  // namespace kv::artnet
