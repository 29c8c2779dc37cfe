// Any datagram: the parser stays inside it, and the receiver's state rules keep their bounds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "artnet/artnet_packet.h"
#include "artnet/artnet_shared.h"

namespace {

// Aborts in any build, whereas assert would vanish under NDEBUG; the fuzzer reports the abort as a
// crash.
void check(bool holds) {
  if (!holds) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  using namespace kv::artnet;
  // The state and the clock outlive the call, so frames and universes pile up across datagrams and
  // a failure may depend on earlier inputs, not just the last one.
  static ArtNetShared shared(0);
  static Clock::time_point now = Clock::now();
  // Time moves 0 to 699 ms per datagram and never backwards: 530 bytes add 530 ms, 1400 bytes add
  // none.
  now += std::chrono::milliseconds(size % 700);

  const std::span<const std::uint8_t> datagram(bytes, size);
  const ParsedPacket packet = parse_packet(datagram);
  switch (packet.kind) {
    case PacketKind::Dmx: {
      check(packet.data.size() <= kDmxChannels);
      // Inside the first kMaxDatagramBytes, which is all a longer datagram gives.
      check(packet.data.empty() || (packet.data.data() >= bytes && packet.data.data() + packet.data.size() <=
                                                                       bytes + std::min(size, kMaxDatagramBytes)));
      check(packet.universe <= 0x7FFF);
      // The size test keeps the read of bytes[19] inside the datagram.
      if (size > 20 && bytes[19] == 0x5A) switch_universe(shared, packet.universe);
      take_dmx_packet(shared, packet.universe, packet.data, Endpoint{}, now);
      break;
    }
    case PacketKind::Poll: {
      const std::string report = node_report_text(shared.frame_count, shared.universe);
      const PollReply reply = build_poll_reply(Ipv4Address{}, shared.universe, report);
      // The opcode 0x2100 goes low byte first, and the 64-byte report field at 108 must end in a
      // zero however long the text was.
      check(reply[8] == 0x00 && reply[9] == 0x21 && reply[108 + 63] == 0);
      break;
    }
    case PacketKind::Ignored: check(packet.reason != IgnoreReason::None); break;
  }
  check(shared.frames.size() <= kMaxQueuedFrames);
  check(shared.seen.size() <= kMaxSeenUniverses);
  (void)seen_universe_numbers(shared, now);
  // Emptied only after the bound check above, so later inputs meet a filling queue again.
  if (shared.frames.size() == kMaxQueuedFrames) shared.frames.clear();
  return 0;
}
