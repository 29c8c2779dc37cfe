/*
 * Reads and builds Art-Net datagrams at fixed byte offsets, keeping nothing between calls.
 * parse_packet checks length, ID and OpCode in that order and returns a view into the caller's
 * bytes. The builders fill zeroed arrays, so a byte they do not set goes out as zero. Byte order
 * differs by field: OpCodes and the port go low byte first, the DMX length and protocol version
 * high byte first.
 */
#include "artnet/artnet_packet.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace kv::artnet {
namespace {

constexpr std::array<std::uint8_t, 8> kArtNetId = {'A', 'r', 't', '-', 'N', 'e', 't', 0};

// Relies on the reply being zeroed: the bytes after a short text already end and pad it. A width
// of 18 takes at most 17 characters. The width must be at least 1, or width - 1 wraps.
void put_text(PollReply& reply, std::size_t offset, std::size_t width, const std::string& text) {
  // The last byte of each field stays zero.
  const std::size_t count = std::min(text.size(), width - 1);
  std::memcpy(reply.data() + offset, text.data(), count);
}

void put_address(PollReply& reply, std::size_t offset, Ipv4Address address) {
  std::copy(address.octets.begin(), address.octets.end(), reply.begin() + static_cast<std::ptrdiff_t>(offset));
}

}  // namespace

ParsedPacket parse_packet(std::span<const std::uint8_t> datagram) {
  ParsedPacket packet;
  datagram = datagram.first(std::min(datagram.size(), kMaxDatagramBytes));
  const std::size_t length = datagram.size();
  // Ten bytes cover the ID and the OpCode, so the reads up to datagram[9] below stay in bounds.
  if (length < kMinPacketBytes) {
    packet.reason = IgnoreReason::TooShort;
    return packet;
  }
  if (!std::equal(kArtNetId.begin(), kArtNetId.end(), datagram.begin())) {
    packet.reason = IgnoreReason::NotArtNet;
    return packet;
  }
  packet.opcode = static_cast<std::uint16_t>(datagram[8] | (datagram[9] << 8));
  // A poll is recognised by its OpCode alone, so ten bytes are enough and what follows is not
  // looked at.
  if (packet.opcode == kOpPoll) {
    packet.kind = PacketKind::Poll;
    return packet;
  }
  if (packet.opcode != kOpDmx) {
    packet.reason = IgnoreReason::OtherOpCode;
    return packet;
  }
  if (length < kDmxHeaderBytes) {
    packet.reason = IgnoreReason::ShortDmx;
    return packet;
  }
  packet.kind = PacketKind::Dmx;
  // The top bit of the high byte is dropped: bytes 0x03, 0x85 give 0x0503.
  packet.universe = static_cast<std::uint16_t>(((datagram[15] & 0x7F) << 8) | datagram[14]);
  const std::size_t declared = static_cast<std::size_t>((datagram[16] << 8) | datagram[17]);
  // Takes the smallest of the declared length, 512 and the bytes present. With 512 declared but
  // 100 present, min(118, 530) is 118, which leaves 100. The length is at least 18 here, so the
  // subtraction below cannot wrap.
  const std::size_t end = std::min(length, std::min(declared, kDmxChannels) + kDmxHeaderBytes);
  // The span borrows the datagram, so the caller must keep that buffer alive and unchanged while
  // it uses the packet.
  packet.data = datagram.subspan(kDmxHeaderBytes, end - kDmxHeaderBytes);
  return packet;
}

std::string node_report_text(std::uint64_t frame_count, std::uint16_t universe) {
  char text[64];
  // The longest text, with a five-digit universe, has 49 characters, so it fits this buffer and
  // the 64-byte report field uncut.
  std::snprintf(text, sizeof(text), "#0001 [%04u] Kavaleon listening on universe %u",
                static_cast<unsigned>(frame_count % 10000), static_cast<unsigned>(universe));
  return text;
}

PollReply build_poll_reply(Ipv4Address reply_address, std::uint16_t universe, const std::string& node_report) {
  PollReply reply{};
  std::copy(kArtNetId.begin(), kArtNetId.end(), reply.begin());
  reply[8] = kOpPollReply & 0xFF;
  reply[9] = kOpPollReply >> 8;
  put_address(reply, 10, reply_address);
  reply[14] = kArtNetPort & 0xFF;
  reply[15] = kArtNetPort >> 8;
  reply[16] = 0x00;  // firmware version 1
  reply[17] = 0x01;
  // The Port-Address is split over three bytes: 261 is 0x0105, so Net is 1, Sub-Net is 0 and SwOut
  // below is 5.
  reply[18] = static_cast<std::uint8_t>((universe >> 8) & 0x7F);  // Net
  reply[19] = static_cast<std::uint8_t>((universe >> 4) & 0x0F);  // Sub-Net
  reply[20] = 0x00;  // OEM 0x00FF: an unregistered product
  reply[21] = 0xFF;
  reply[23] = 0xE0;  // Status1: indicators normal, Port-Address set by the network
  reply[24] = 0xF0;  // ESTA 0x7FF0: a prototyping code
  reply[25] = 0x7F;
  put_text(reply, 26, 18, "Kavaleon");
  put_text(reply, 44, 64, "Kavaleon VJ - DMX control input");
  put_text(reply, 108, 64, node_report);
  reply[173] = 0x01;  // one port
  reply[174] = 0x80;  // it outputs DMX512 received from Art-Net
  reply[182] = 0x80;  // and is active
  reply[190] = static_cast<std::uint8_t>(universe & 0x0F);  // SwOut
  put_address(reply, 207, reply_address);  // BindIp
  reply[211] = 0x01;  // BindIndex
  reply[212] = 0x08;  // Status2: 15-bit Port-Address supported
  return reply;
}

std::array<std::uint8_t, 14> make_poll_packet() {
  std::array<std::uint8_t, 14> packet{};
  std::copy(kArtNetId.begin(), kArtNetId.end(), packet.begin());
  packet[8] = kOpPoll & 0xFF;
  packet[9] = kOpPoll >> 8;
  packet[11] = 14;  // protocol version
  return packet;
}

std::array<std::uint8_t, kDmxHeaderBytes + kDmxChannels> make_dmx_packet(std::uint16_t universe,
                                                                          std::span<const std::uint8_t> channels,
                                                                          std::uint8_t sequence) {
  std::array<std::uint8_t, kDmxHeaderBytes + kDmxChannels> packet{};
  std::copy(kArtNetId.begin(), kArtNetId.end(), packet.begin());
  packet[8] = kOpDmx & 0xFF;
  packet[9] = kOpDmx >> 8;
  packet[11] = 14;
  packet[12] = sequence;
  packet[14] = static_cast<std::uint8_t>(universe & 0xFF);
  packet[15] = static_cast<std::uint8_t>((universe >> 8) & 0x7F);
  // The length is 512 however many channels are given: missing ones are sent as zero, extra ones
  // are cut.
  packet[16] = kDmxChannels >> 8;
  packet[17] = kDmxChannels & 0xFF;
  const std::size_t count = std::min(channels.size(), kDmxChannels);
  std::copy_n(channels.begin(), count, packet.begin() + kDmxHeaderBytes);
  return packet;
}

}  // namespace kv::artnet
