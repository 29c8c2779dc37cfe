/*
 * Sorts DMX packets by universe: data of the shared one is laid over the current frame and queued
 * as a whole copy, while other universes just refresh a bounded list that ages out. Pruning and
 * listing use the same whole-second count, so both agree on which entries are alive.
 */
#include "artnet/artnet_shared.h"

#include <algorithm>

namespace kv::artnet {

std::int64_t whole_seconds_between(Clock::time_point then, Clock::time_point now) {
  // The cast cuts off the fraction: 4.9 s counts as 4, so an entry expires at 5.0 s.
  return std::chrono::duration_cast<std::chrono::seconds>(now - then).count();
}

void prune_seen_universes(ArtNetShared& shared, Clock::time_point now) {
  std::erase_if(shared.seen, [&](const SeenUniverse& entry) {
    return whole_seconds_between(entry.last_seen, now) >= kSeenUniverseLifetime.count();
  });
}

void take_dmx_packet(ArtNetShared& shared, std::uint16_t universe, std::span<const std::uint8_t> data,
                     Endpoint sender, Clock::time_point now) {
  if (universe == shared.universe) {
    // A packet shorter than the frame leaves the channels past its end at their earlier values.
    const std::size_t count = std::min(data.size(), shared.frame.size());
    std::copy_n(data.begin(), count, shared.frame.begin());
    while (shared.frames.size() >= kMaxQueuedFrames) shared.frames.pop_front();
    shared.frames.push_back(shared.frame);
    shared.frame_count += 1;
    shared.last_source = sender;
    shared.last_packet = now;
    return;
  }
  // Pruning comes before the size check below, so expired entries give up their slots to a new
  // universe.
  prune_seen_universes(shared, now);
  auto known = std::find_if(shared.seen.begin(), shared.seen.end(),
                            [&](const SeenUniverse& entry) { return entry.universe == universe; });
  if (known != shared.seen.end()) {
    known->last_seen = now;
  } else if (shared.seen.size() < kMaxSeenUniverses) {
    shared.seen.push_back({universe, now});
  }
}

std::vector<std::uint16_t> seen_universe_numbers(const ArtNetShared& shared, Clock::time_point now) {
  std::vector<std::uint16_t> numbers;
  for (const SeenUniverse& entry : shared.seen) {
    if (whole_seconds_between(entry.last_seen, now) < kSeenUniverseLifetime.count()) numbers.push_back(entry.universe);
  }
  std::sort(numbers.begin(), numbers.end());
  return numbers;
}

void switch_universe(ArtNetShared& shared, std::uint16_t universe) {
  if (universe == shared.universe) return;
  shared.frame.fill(0);
  shared.frames.clear();
  shared.seen.clear();
  shared.notice.reset();
  shared.last_packet.reset();
  shared.last_source.reset();
  shared.frame_count = 0;
  shared.universe = universe;
}

}  // namespace kv::artnet
