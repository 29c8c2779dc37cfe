#pragma once
// Art-Net datagrams: reading the ones the receiver takes (ArtPoll, ArtDmx) and building the
// ArtPollReply it answers with. Pure functions, safe on any thread.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "artnet/artnet_config.h"

namespace kv::artnet {

inline constexpr std::uint16_t kArtNetPort = 6454;
inline constexpr std::uint16_t kOpPoll = 0x2000;
inline constexpr std::uint16_t kOpPollReply = 0x2100;
inline constexpr std::uint16_t kOpDmx = 0x5000;
inline constexpr std::size_t kDmxChannels = 512;
inline constexpr std::size_t kDmxHeaderBytes = 18;
inline constexpr std::size_t kMinPacketBytes = 10;
// The receive buffer: a longer datagram is read as its first this many bytes.
inline constexpr std::size_t kMaxDatagramBytes = 2048;
inline constexpr std::size_t kPollReplyBytes = 239;

enum class PacketKind : std::uint8_t { Poll, Dmx, Ignored };

// Why a datagram was dropped.
enum class IgnoreReason : std::uint8_t {
  None,
  TooShort,       // below the 10-byte header
  NotArtNet,      // the ID is not "Art-Net\0"
  OtherOpCode,    // an OpCode this receiver does not take
  ShortDmx,       // an ArtDmx shorter than its 18-byte header
};

struct ParsedPacket {
  PacketKind kind = PacketKind::Ignored;
  IgnoreReason reason = IgnoreReason::None;
  std::uint16_t opcode = 0;
  // ArtDmx only: the 15-bit Port-Address and the channel data (at most 512 bytes, inside the
  // datagram that was parsed).
  std::uint16_t universe = 0;
  std::span<const std::uint8_t> data;
};

// Reads one datagram, or its first kMaxDatagramBytes when it is longer (as the socket would
// have cut it to the receive buffer).
ParsedPacket parse_packet(std::span<const std::uint8_t> datagram);

// "#0001 [0042] Kavaleon listening on universe 3": the count of DMX frames taken (modulo 10000)
// and the universe.
std::string node_report_text(std::uint64_t frame_count, std::uint16_t universe);

using PollReply = std::array<std::uint8_t, kPollReplyBytes>;

// The ArtPollReply of a one-port node that outputs `universe`, reachable at `reply_address`.
PollReply build_poll_reply(Ipv4Address reply_address, std::uint16_t universe, const std::string& node_report);

// A datagram of the given OpCode with the Art-Net ID and protocol version 14: for tests,
// benchmarks and the senders the tests run.
std::array<std::uint8_t, 14> make_poll_packet();
std::array<std::uint8_t, kDmxHeaderBytes + kDmxChannels> make_dmx_packet(std::uint16_t universe,
                                                                          std::span<const std::uint8_t> channels,
                                                                          std::uint8_t sequence = 0);

}  // namespace kv::artnet
