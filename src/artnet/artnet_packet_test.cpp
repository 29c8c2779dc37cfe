// Art-Net datagrams and the shared receiver state, without sockets.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "artnet/artnet_packet.h"
#include "artnet/artnet_receiver.h"
#include "artnet/artnet_shared.h"

namespace kv::artnet {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The length must be at least 8, because the ID is written whatever it is; its eighth byte is the
// literal's terminating zero. The OpCode goes in, low byte first, only when both its bytes fit, so
// a 9-byte datagram has none.
Bytes header(std::uint16_t opcode, std::size_t length) {
  Bytes bytes(length, 0);
  const char id[] = "Art-Net";
  std::copy(id, id + 8, bytes.begin());
  if (length > 9) {
    bytes[8] = opcode & 0xFF;
    bytes[9] = opcode >> 8;
  }
  return bytes;
}

// The declared length and the real number of data bytes are separate, so a test can make them
// disagree. The data counts up from 1 and wraps after 255, which makes a first byte of 1 the sign
// that reading began right after the header.
Bytes dmx(std::uint8_t net, std::uint8_t subuni, std::uint16_t declared, std::size_t data_bytes) {
  Bytes bytes = header(kOpDmx, kDmxHeaderBytes + data_bytes);
  bytes[14] = subuni;
  bytes[15] = net;
  bytes[16] = static_cast<std::uint8_t>(declared >> 8);
  bytes[17] = static_cast<std::uint8_t>(declared & 0xFF);
  for (std::size_t i = 0; i < data_bytes; ++i) bytes[kDmxHeaderBytes + i] = static_cast<std::uint8_t>(i + 1);
  return bytes;
}

TEST(ArtNetPacket, ParsesPollAndDmxAndIgnoresEverythingElse) {
  Bytes wrong_id = header(kOpPoll, 14);
  // Only the terminating zero of the ID changes, which shows that all eight bytes are compared and
  // not just the letters.
  wrong_id[7] = '!';
  Bytes lower_case = header(kOpPoll, 14);
  lower_case[0] = 'a';
  struct Case {
    const char* name;
    Bytes bytes;
    PacketKind kind;
    IgnoreReason reason;
    std::uint16_t universe;
    std::size_t data;
  };
  // The sizes sit on both sides of each limit: 9 and 10 bytes for the shortest packet, 17 and 18
  // for the ArtDmx header, 2048 and 2049 for the cut. The swapped OpCode is stored as 0x50, 0x00
  // and reads back as 0x0050, which matches no known one. The ArtDmx cases let each of the three
  // bounds on the data decide in turn: the declared length (2), the bytes present (100) and the
  // 512 channels (600).
  const std::vector<Case> cases = {
      {"ArtPoll of 10 bytes", header(kOpPoll, 10), PacketKind::Poll, IgnoreReason::None, 0, 0},
      {"ArtPoll of 14 bytes", header(kOpPoll, 14), PacketKind::Poll, IgnoreReason::None, 0, 0},
      {"ArtPoll with trailing bytes", header(kOpPoll, 300), PacketKind::Poll, IgnoreReason::None, 0, 0},
      {"empty", Bytes{}, PacketKind::Ignored, IgnoreReason::TooShort, 0, 0},
      {"9 bytes", header(kOpPoll, 9), PacketKind::Ignored, IgnoreReason::TooShort, 0, 0},
      {"wrong ID", wrong_id, PacketKind::Ignored, IgnoreReason::NotArtNet, 0, 0},
      {"ID of another case", lower_case, PacketKind::Ignored, IgnoreReason::NotArtNet, 0, 0},
      {"ArtPollReply", header(kOpPollReply, 239), PacketKind::Ignored, IgnoreReason::OtherOpCode, 0, 0},
      {"OpCode byte order swapped", header(0x0050, 530), PacketKind::Ignored, IgnoreReason::OtherOpCode, 0, 0},
      {"ArtDmx of 17 bytes", header(kOpDmx, 17), PacketKind::Ignored, IgnoreReason::ShortDmx, 0, 0},
      {"ArtDmx of 18 bytes, no data", dmx(0, 3, 512, 0), PacketKind::Dmx, IgnoreReason::None, 3, 0},
      {"ArtDmx Length 0", dmx(0, 1, 0, 512), PacketKind::Dmx, IgnoreReason::None, 1, 0},
      {"ArtDmx Length 512, 100 bytes", dmx(0, 0, 512, 100), PacketKind::Dmx, IgnoreReason::None, 0, 100},
      {"ArtDmx Length 600, 600 bytes", dmx(0, 0, 600, 600), PacketKind::Dmx, IgnoreReason::None, 0, 512},
      {"ArtDmx Length 2, 512 bytes", dmx(0, 0, 2, 512), PacketKind::Dmx, IgnoreReason::None, 0, 2},
      {"Net top bit ignored", dmx(0x85, 0x03, 512, 512), PacketKind::Dmx, IgnoreReason::None, 0x0503, 512},
      {"largest Port-Address", dmx(0x7F, 0xFF, 512, 512), PacketKind::Dmx, IgnoreReason::None, 0x7FFF, 512},
      {"2048 bytes", dmx(0, 0, 512, 2048 - 18), PacketKind::Dmx, IgnoreReason::None, 0, 512},
      // Longer than the receive buffer: read as its first 2048 bytes.
      {"ArtDmx of 2049 bytes", dmx(0, 4, 512, 2049 - 18), PacketKind::Dmx, IgnoreReason::None, 4, 512},
      {"ArtDmx of 9000 bytes", dmx(0, 0, 4000, 9000 - 18), PacketKind::Dmx, IgnoreReason::None, 0, 512},
      {"ArtPoll of 4000 bytes", header(kOpPoll, 4000), PacketKind::Poll, IgnoreReason::None, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ParsedPacket p = parse_packet(c.bytes);
    EXPECT_EQ(p.kind, c.kind);
    EXPECT_EQ(p.reason, c.reason);
    if (c.kind == PacketKind::Dmx) {
      EXPECT_EQ(p.universe, c.universe);
      // Must be an ASSERT: with a wrong size of zero, front() below would read from an empty span.
      ASSERT_EQ(p.data.size(), c.data);
      if (c.data > 0) {
        // Equal pointers show that the data is a view into the datagram and not a copy.
        EXPECT_EQ(p.data.data(), c.bytes.data() + kDmxHeaderBytes);
        EXPECT_EQ(p.data.front(), 1);
      }
    }
  }
}

TEST(ArtNetPacket, PollReplyHasEveryFieldAtItsOffset) {
  const std::string report = node_report_text(42, 261);
  EXPECT_EQ(report, "#0001 [0042] Kavaleon listening on universe 261");
  EXPECT_EQ(node_report_text(0, 0), "#0001 [0000] Kavaleon listening on universe 0");
  // The count is taken modulo 10000, so 10000 shows as 0000 and 12345 as 2345, and the field stays
  // four digits wide.
  EXPECT_EQ(node_report_text(10000, 7), "#0001 [0000] Kavaleon listening on universe 7");
  EXPECT_EQ(node_report_text(12345, 7), "#0001 [2345] Kavaleon listening on universe 7");

  const std::uint16_t universe = 0x1234;  // net 0x12, subnet 3, universe 4
  const PollReply reply = build_poll_reply(Ipv4Address{{10, 77, 0, 1}}, universe, report);
  ASSERT_EQ(reply.size(), 239u);
  // Pads a text with zeros to its field's width. The text must not be longer than the width, or
  // the copy runs past the vector.
  auto text = [](std::string_view s, std::size_t width) {
    Bytes b(width, 0);
    std::copy(s.begin(), s.end(), b.begin());
    return b;
  };
  struct Field {
    const char* name;
    std::size_t offset;
    Bytes bytes;
  };
  // Fields that stay zero are listed too, so a byte written at a wrong offset shows up as a
  // mismatch.
  const std::vector<Field> fields = {
      {"ID", 0, {'A', 'r', 't', '-', 'N', 'e', 't', 0}},
      {"OpCode", 8, {0x00, 0x21}},
      {"IP Address", 10, {10, 77, 0, 1}},
      {"Port", 14, {0x36, 0x19}},
      {"VersInfo", 16, {0x00, 0x01}},
      {"NetSwitch", 18, {0x12}},
      {"SubSwitch", 19, {0x03}},
      {"Oem", 20, {0x00, 0xFF}},
      {"Ubea", 22, {0x00}},
      {"Status1", 23, {0xE0}},
      {"EstaMan", 24, {0xF0, 0x7F}},
      {"ShortName", 26, text("Kavaleon", 18)},
      {"LongName", 44, text("Kavaleon VJ - DMX control input", 64)},
      {"NodeReport", 108, text(report, 64)},
      {"NumPorts", 172, {0x00, 0x01}},
      {"PortTypes", 174, {0x80, 0, 0, 0}},
      {"GoodInput", 178, {0, 0, 0, 0}},
      {"GoodOutputA", 182, {0x80, 0, 0, 0}},
      {"SwIn", 186, {0, 0, 0, 0}},
      {"SwOut", 190, {0x04, 0, 0, 0}},
      {"AcnPriority, SwMacro, SwRemote, Spare", 194, {0, 0, 0, 0, 0, 0}},
      {"Style", 200, {0x00}},
      {"MAC", 201, {0, 0, 0, 0, 0, 0}},
      {"BindIp", 207, {10, 77, 0, 1}},
      {"BindIndex", 211, {0x01}},
      {"Status2", 212, {0x08}},
      {"GoodOutputB .. Filler", 213, Bytes(239 - 213, 0)},
  };
  // The end of the last field checked. Each offset must equal it, as OpCode at 8 follows the
  // 8-byte ID, so the table can have neither a gap nor an overlap; the final 239 shows that it
  // reaches the end of the reply.
  std::size_t covered = 0;
  for (const Field& f : fields) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(f.offset, covered) << "fields must tile the reply";
    ASSERT_LE(f.offset + f.bytes.size(), reply.size());
    EXPECT_EQ(Bytes(reply.begin() + f.offset, reply.begin() + f.offset + f.bytes.size()), f.bytes);
    covered = f.offset + f.bytes.size();
  }
  EXPECT_EQ(covered, 239u);

  // A node report longer than its field keeps its last byte zero.
  const PollReply long_report = build_poll_reply({}, 0, std::string(100, 'x'));
  // The field runs from 108 to 171: 63 of the 100 characters fill it up to 170, and 171 stays
  // zero.
  EXPECT_EQ(long_report[108 + 62], 'x');
  EXPECT_EQ(long_report[108 + 63], 0);
}

TEST(ArtNetShared, TakesTheUniverseQueuesAtMost128AndNotesOthers) {
  ArtNetShared shared(5);
  // All times are offsets from this one reading, so ages are exact and the test never has to wait.
  const auto t0 = Clock::now();
  const Endpoint sender{{{127, 0, 0, 1}}, 4000};
  Bytes data(512);
  // The values wrap at 256, so channel 511 holds 255 and channel 100 holds 100; the checks below
  // use both.
  std::iota(data.begin(), data.end(), 0);

  take_dmx_packet(shared, 5, data, sender, t0);
  EXPECT_EQ(shared.frame[511], 255);
  // Length 0 keeps the frame but still counts and queues.
  take_dmx_packet(shared, 5, {}, sender, t0);
  EXPECT_EQ(shared.frame_count, 2u);
  ASSERT_EQ(shared.frames.size(), 2u);
  EXPECT_EQ(shared.frames[1], shared.frames[0]);
  // 100 bytes replace only the first 100 channels.
  const Bytes hundred(100, 7);
  take_dmx_packet(shared, 5, hundred, sender, t0);
  EXPECT_EQ(shared.frame[99], 7);
  // Channel 100 is the first one past the short packet and still holds its value from the first
  // frame.
  EXPECT_EQ(shared.frame[100], 100);
  EXPECT_EQ(shared.last_source, sender);
  EXPECT_EQ(shared.last_packet, t0);

  // With the three frames above, 203 have been queued. The queue keeps the newest 128, those of i
  // = 72 to 199, so its front holds 200 - 128 = 72.
  for (int i = 0; i < 200; ++i) take_dmx_packet(shared, 5, Bytes{static_cast<std::uint8_t>(i)}, sender, t0);
  EXPECT_EQ(shared.frames.size(), kMaxQueuedFrames);
  EXPECT_EQ(shared.frames.front()[0], 200 - 128);
  EXPECT_EQ(shared.frames.back()[0], 199);

  // Other universes: noted, never taken.
  take_dmx_packet(shared, 9, data, sender, t0);
  take_dmx_packet(shared, 3, data, sender, t0);
  take_dmx_packet(shared, 9, data, sender, t0);
  // 3 + 200 frames of universe 5; the three packets for other universes leave the count alone.
  EXPECT_EQ(shared.frame_count, 203u);
  // Packets came for 9, 3 and 9 again: the list is in ascending order and names each universe
  // once.
  EXPECT_EQ(seen_universe_numbers(shared, t0), (std::vector<std::uint16_t>{3, 9}));
  // Gone from the list 5 s after the last packet, before any pruning.
  EXPECT_EQ(shared.seen.size(), 2u);
  EXPECT_TRUE(seen_universe_numbers(shared, t0 + std::chrono::seconds(5)).empty());
}

TEST(ArtNetShared, SeenListHoldsAtMost64FreshUniverses) {
  ArtNetShared shared(0);
  const auto t0 = Clock::now();
  // Starts at 1 because 0 is the universe listened to, which would be taken as a frame instead of
  // noted. These 64 fill the list.
  for (std::uint16_t u = 1; u <= 64; ++u) take_dmx_packet(shared, u, {}, {}, t0);
  // After one second all 64 entries are still fresh, so none gives way and universe 65 is left
  // out.
  take_dmx_packet(shared, 65, {}, {}, t0 + std::chrono::seconds(1));
  EXPECT_EQ(shared.seen.size(), 64u);
  EXPECT_EQ(seen_universe_numbers(shared, t0).back(), 64);
  // Universe 1 stays fresh; the rest go stale and a foreign packet prunes them.
  take_dmx_packet(shared, 1, {}, {}, t0 + std::chrono::seconds(3));
  // Universes 2 to 64 are now 5 s old and go, while 1 was heard 2 s ago and stays. That frees the
  // room that 65 did not get before.
  take_dmx_packet(shared, 65, {}, {}, t0 + std::chrono::seconds(5));
  EXPECT_EQ(seen_universe_numbers(shared, t0 + std::chrono::seconds(5)), (std::vector<std::uint16_t>{1, 65}));
  EXPECT_EQ(shared.seen.front().universe, 1);
}

TEST(ArtNetShared, UniverseChangeStartsAfreshButKeepsErrorAndPolls) {
  ArtNetShared shared(1);
  take_dmx_packet(shared, 1, Bytes(512, 9), {}, Clock::now());
  // A packet for a foreign universe puts an entry in the seen list, so that its clearing below has
  // something to clear.
  take_dmx_packet(shared, 2, {}, {}, Clock::now());
  shared.notice = "note";
  shared.error = "broken";
  shared.poll_count = 4;
  // Switching to the current universe must do nothing, or the frame count would fall back to 0.
  switch_universe(shared, 1);
  EXPECT_EQ(shared.frame_count, 1u) << "the same universe changes nothing";
  switch_universe(shared, 2);
  EXPECT_EQ(shared.frame, DmxFrame{});
  EXPECT_TRUE(shared.frames.empty());
  EXPECT_TRUE(shared.seen.empty());
  // One check for three optionals: it fails if the notice, the last packet time or the last source
  // survives the switch.
  EXPECT_FALSE(shared.notice || shared.last_packet || shared.last_source);
  EXPECT_EQ(shared.frame_count, 0u);
  EXPECT_EQ(shared.universe, 2);
  EXPECT_EQ(shared.error, "broken");
  EXPECT_EQ(shared.poll_count, 4u);
}

TEST(ArtNetSenders, OneReplyPerSenderPer500msAndAtMost256Remembered) {
  SenderTable table;
  const auto t0 = Clock::now();
  const Ipv4Address a{{192, 168, 1, 10}};
  // The first call for an address makes its entry, and a new entry may be answered at once.
  EXPECT_TRUE(SenderTable::may_reply(table.entry(a), t0));
  EXPECT_FALSE(SenderTable::may_reply(table.entry(a), t0 + std::chrono::milliseconds(499)));
  // The refusal at 499 ms did not restart the interval: it runs from the last reply allowed, at
  // t0.
  EXPECT_TRUE(SenderTable::may_reply(table.entry(a), t0 + std::chrono::milliseconds(500)));
  EXPECT_TRUE(SenderTable::may_reply(table.entry({{192, 168, 1, 11}}), t0)) << "another sender has its own limit";

  // Marks the entry of this sender. Asking for a dropped address makes a new entry without the
  // mark, which is how the last check can tell that it was dropped.
  table.entry(a).reply_address = Ipv4Address{{192, 168, 1, 2}};
  for (std::uint32_t i = 0; i < 1000; ++i) {
    table.entry({{10, static_cast<std::uint8_t>(i >> 16), static_cast<std::uint8_t>(i >> 8), static_cast<std::uint8_t>(i)}});
    ASSERT_LE(table.size(), kMaxKnownSenders);
  }
  EXPECT_FALSE(table.entry(a).reply_address.has_value()) << "the oldest sender was dropped";
}

TEST(ArtNetSenders, SubnetFilterAcceptsItsNetworkAndLoopback) {
  const NetInterface lan{"eth0", {{192, 168, 1, 5}}, {{255, 255, 255, 0}}, Ipv4Address{{192, 168, 1, 255}}};
  struct Case {
    Ipv4Address sender;
    bool heard;
  };
  const std::vector<Case> cases = {
      {{{192, 168, 1, 77}}, true}, {{{192, 168, 2, 77}}, false}, {{{10, 0, 0, 1}}, false},
      {{{127, 0, 0, 1}}, true},    {{{127, 9, 9, 9}}, true},     {{{192, 168, 1, 255}}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(sender_in_network(c.sender, lan), c.heard) << c.sender.to_string();
}

}  // namespace
}  // namespace kv::artnet
