// The receiver thread on 127.0.0.1: every datagram here goes over the loopback interface only,
// replies included (they go back to the polling socket).
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "artnet/artnet_receiver.h"
#include "artnet/test_console.h"
#include "platform/test_wait.h"
#include "platform/thread.h"

namespace kv::artnet {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

const Ipv4Address kLoopback{{127, 0, 0, 1}};

ListenOptions loopback_options() { return testing::loopback_listen(); }

// The console: every send must go out whole.
class Console : public testing::LoopbackConsole {
 public:
  // Returns void because ASSERT_TRUE needs it. A failure leaves only this helper, so the calling
  // test is marked failed but runs on.
  void send(std::uint16_t port, std::span<const std::uint8_t> bytes) const {
    ASSERT_TRUE(LoopbackConsole::send(port, bytes));
  }
};

// Waits (as long as a loaded machine may take) until `done` holds under the receiver's lock.
bool wait_for(const ArtNetReceiver& receiver, const std::function<bool(const ArtNetShared&)>& done) {
  return kv::testing::wait_until(
      [&] {
        // Taken anew for each check, so the thread can make progress in between and `done` sees
        // all fields from one moment.
        std::lock_guard lock(receiver.shared().mutex);
        return done(receiver.shared());
      },
      kv::testing::kPatience, 10ms);
}

// Returns 0 when setup failed or the wait ran out, so callers assert on it. Watching error as well
// ends the wait early when the socket could not be bound.
std::uint16_t bound_port(const ArtNetReceiver& receiver) {
  std::uint16_t port = 0;
  wait_for(receiver, [&](const ArtNetShared& s) {
    port = s.bound_port.value_or(0);
    return port != 0 || s.error.has_value();
  });
  return port;
}

TEST(ArtNetReceiver, AnswersPollsOncePer500msAndTakesItsUniverse) {
  auto receiver = ArtNetReceiver::start(7, std::nullopt, loopback_options());
  ASSERT_TRUE(receiver) << receiver.error();
  const std::uint16_t port = bound_port(*receiver);
  ASSERT_NE(port, 0);
  Console console;

  console.send(port, make_poll_packet());
  std::optional<Bytes> reply = console.receive();
  ASSERT_TRUE(reply) << "no ArtPollReply";
  ASSERT_EQ(reply->size(), 239u);
  EXPECT_EQ(parse_packet(*reply).opcode, kOpPollReply);
  EXPECT_EQ(Bytes(reply->begin() + 10, reply->begin() + 14), (Bytes{127, 0, 0, 1})) << "the route's local address";
  EXPECT_EQ(Bytes(reply->begin() + 207, reply->begin() + 211), (Bytes{127, 0, 0, 1}));
  EXPECT_EQ((*reply)[190], 7);
  // Building the string from a char pointer stops at the first zero byte, so only the text is
  // compared, not what follows it. The bracketed 0000 is frame_count before any DMX arrived.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply->data() + 108)),
            "#0001 [0000] Kavaleon listening on universe 7");

  // A flood of polls from one address gets no more replies inside the interval.
  for (int i = 0; i < 20; ++i) console.send(port, make_poll_packet());
  // Each handled poll raises exactly one of the two counters, so 21 (the first poll plus 20 more)
  // shows that the whole flood was processed before replies are counted.
  ASSERT_TRUE(wait_for(*receiver, [](const ArtNetShared& s) { return s.poll_count + s.polls_throttled >= 21; }));
  std::size_t extra = 0;
  while (console.receive()) ++extra;
  EXPECT_LE(extra, 2u) << "at most one reply per 500 ms (a slow machine may cross one interval)";
  {
    std::lock_guard lock(receiver->shared().mutex);
    // Throttled polls go to the other counter, so this one must match the replies received.
    EXPECT_EQ(receiver->shared().poll_count, 1u + extra);
  }

  Bytes channels(512, 0);
  channels[0] = 200;
  console.send(port, make_dmx_packet(7, channels));
  console.send(port, make_dmx_packet(8, channels));
  // Both conditions are needed: frame_count alone could be reached before the datagram for
  // universe 8 was handled.
  ASSERT_TRUE(wait_for(*receiver, [](const ArtNetShared& s) { return s.frame_count == 1 && !s.seen.empty(); }));
  std::deque<DmxFrame> frames = receiver->take_frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0][0], 200);
  EXPECT_TRUE(receiver->take_frames().empty());
  {
    std::lock_guard lock(receiver->shared().mutex);
    // Universe 7 is the one being taken, so it is not listed among the others seen.
    EXPECT_EQ(seen_universe_numbers(receiver->shared()), (std::vector<std::uint16_t>{8}));
    ASSERT_TRUE(receiver->shared().last_source);
    EXPECT_EQ(receiver->shared().last_source->address, kLoopback);
  }

  // The node report counts the frames taken.
  std::this_thread::sleep_for(kPollReplyInterval);
  // More than a full interval has passed since the last answer, so this poll isn't throttled.
  console.send(port, make_poll_packet());
  reply = console.receive();
  ASSERT_TRUE(reply);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply->data() + 108)),
            "#0001 [0001] Kavaleon listening on universe 7");

  // A new universe from the UI: the old one's data no longer counts.
  receiver->set_universe(8);
  // set_universe has finished the switch before returning, so both datagrams are judged against
  // universe 8: now 8 gives the frame and 7 is merely seen.
  console.send(port, make_dmx_packet(7, channels));
  console.send(port, make_dmx_packet(8, channels));
  ASSERT_TRUE(wait_for(*receiver, [](const ArtNetShared& s) { return s.frame_count == 1 && !s.seen.empty(); }));
  // Declared after receiver, so it is destroyed first and unlocks while the mutex still exists.
  std::lock_guard lock(receiver->shared().mutex);
  EXPECT_EQ(receiver->shared().universe, 8);
  EXPECT_EQ(seen_universe_numbers(receiver->shared()), (std::vector<std::uint16_t>{7}));
}

TEST(ArtNetReceiver, IgnoresAndCountsMalformedDatagramsAndKeepsListening) {
  auto receiver = ArtNetReceiver::start(0, std::nullopt, loopback_options());
  ASSERT_TRUE(receiver) << receiver.error();
  const std::uint16_t port = bound_port(*receiver);
  ASSERT_NE(port, 0);
  Console console;
  const auto poll_packet = make_poll_packet();
  Bytes poll(poll_packet.begin(), poll_packet.end());
  Bytes wrong_id = poll;
  wrong_id[3] = 'X';
  Bytes wrong_op = poll;
  // The opcode travels low byte first, so this changes its high byte. The ID stays valid, which
  // leaves the opcode as the only reason to ignore the packet.
  wrong_op[9] = 0x60;
  // Used twice: cut to 17 bytes, one short of the 18-byte ArtDmx header, it must be ignored; sent
  // whole at the end, it proves that the thread still listens.
  const auto full = make_dmx_packet(0, Bytes(512, 1));
  const std::vector<Bytes> bad = {
      Bytes{},                                       // empty
      Bytes(poll.begin(), poll.begin() + 9),         // truncated header
      wrong_id,
      wrong_op,
      Bytes(full.begin(), full.begin() + 17),        // ArtDmx without its header
      Bytes(9000, 0x41),                             // oversized
  };
  for (const Bytes& b : bad) console.send(port, b);
  // Waits for the exact count, so each of the six datagrams, the empty one included, must be
  // counted once.
  ASSERT_TRUE(wait_for(*receiver, [&](const ArtNetShared& s) { return s.ignored_count == bad.size(); }));
  console.send(port, full);
  ASSERT_TRUE(wait_for(*receiver, [](const ArtNetShared& s) { return s.frame_count == 1; }));
  std::lock_guard lock(receiver->shared().mutex);
  EXPECT_EQ(receiver->shared().ignored_count, bad.size());
  EXPECT_EQ(receiver->shared().poll_count, 0u);
  EXPECT_FALSE(receiver->shared().error);
}

TEST(ArtNetReceiver, ADatagramLongerThanTheBufferIsReadAsItsFirst2048Bytes) {
  auto receiver = ArtNetReceiver::start(3, std::nullopt, loopback_options());
  ASSERT_TRUE(receiver) << receiver.error();
  const std::uint16_t port = bound_port(*receiver);
  ASSERT_NE(port, 0);
  Console console;
  Bytes channels(512, 0);
  channels[0] = 77;
  channels[511] = 99;
  const auto packet = make_dmx_packet(3, channels);
  Bytes long_dmx(packet.begin(), packet.end());
  // The real packet is 18 + 512 = 530 bytes. Cutting 3000 bytes to 2048 leaves it whole with 1518
  // filler bytes behind it, which must not disturb the frame.
  long_dmx.resize(3000, 0xEE);  // a sender's trailing bytes past the buffer
  console.send(port, long_dmx);
  // Also ends on an ignored datagram, so a rejected packet fails at the size check below instead
  // of using up the whole wait.
  ASSERT_TRUE(wait_for(*receiver, [](const ArtNetShared& s) { return s.frame_count == 1 || s.ignored_count > 0; }));
  std::deque<DmxFrame> frames = receiver->take_frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0][0], 77);
  EXPECT_EQ(frames[0][511], 99);
  // Locked only now because take_frames takes the same mutex itself.
  std::lock_guard lock(receiver->shared().mutex);
  EXPECT_EQ(receiver->shared().ignored_count, 0u);
}

TEST(ArtNetReceiver, ReportsAPortInUseAndAMissingNetwork) {
  // A socket that holds a port without address reuse keeps the receiver from binding it.
  Console holder;
  ListenOptions options = loopback_options();
  options.port = holder.port();
  auto blocked = ArtNetReceiver::start(0, std::nullopt, options);
  // Start succeeds even though the port is taken: binding happens on the new thread, so the
  // failure appears later in the shared error.
  ASSERT_TRUE(blocked);
  ASSERT_TRUE(wait_for(*blocked, [](const ArtNetShared& s) { return s.error.has_value(); }));
  {
    std::lock_guard lock(blocked->shared().mutex);
    // rfind from position 0 tests for a prefix; the system's error text after it is left out of
    // the comparison.
    EXPECT_EQ(blocked->shared().error->rfind("Can't listen on UDP port " + std::to_string(options.port) + ": ", 0), 0u)
        << *blocked->shared().error;
  }

  // The address must belong to no listed interface. That is not an error: the receiver leaves a
  // notice and carries on without a sender filter.
  auto receiver = ArtNetReceiver::start(0, Ipv4Address{{10, 9, 9, 9}}, loopback_options());
  ASSERT_TRUE(receiver);
  ASSERT_TRUE(wait_for(*receiver, [](const ArtNetShared& s) { return s.notice.has_value(); }));
  std::lock_guard lock(receiver->shared().mutex);
  EXPECT_EQ(*receiver->shared().notice,
            "The chosen network 10.9.9.9 isn't available right now; listening on all networks.");
}

TEST(ArtNetReceiver, ARefusedThreadIsAFailureValue) {
  platform::refuse_thread_starts_for_tests(true);
  auto receiver = ArtNetReceiver::start(0, std::nullopt, loopback_options());
  // Switched back before the assertion, which returns on failure and would otherwise leave thread
  // starts refused for later tests.
  platform::refuse_thread_starts_for_tests(false);
  ASSERT_FALSE(receiver);
  EXPECT_EQ(receiver.error(), "failed to spawn Art-Net thread");
}

TEST(NetInterfaces, SortsLoopbackLastThenByName) {
  std::vector<NetInterface> list = {
      {"lo", {{127, 0, 0, 1}}, {{255, 0, 0, 0}}, std::nullopt},
      {"wlan0", {{192, 168, 1, 4}}, {{255, 255, 255, 0}}, std::nullopt},
      {"eth1", {{10, 0, 0, 2}}, {{255, 0, 0, 0}}, std::nullopt},
      {"eth1", {{10, 0, 0, 3}}, {{255, 0, 0, 0}}, std::nullopt},
      {"Eth9", {{172, 16, 0, 1}}, {{255, 255, 0, 0}}, std::nullopt},
  };
  sort_interfaces(list);
  std::vector<std::string> order;
  for (const NetInterface& i : list) order.push_back(i.name + "/" + i.address.to_string());
  EXPECT_EQ(order, (std::vector<std::string>{"Eth9/172.16.0.1", "eth1/10.0.0.2", "eth1/10.0.0.3",
                                             "wlan0/192.168.1.4", "lo/127.0.0.1"}));
  EXPECT_EQ(find_interface_by_address(list, {{10, 0, 0, 3}})->name, "eth1");
  EXPECT_FALSE(find_interface_by_address(list, {{10, 0, 0, 4}}));
  // The machine's own list holds IPv4 entries only, loopback last.
  const std::vector<NetInterface> mine = list_ipv4_interfaces();
  // Comparing neighbours is enough: if no loopback entry is directly followed by another kind, all
  // loopback entries are at the end. Starting at 1 lets an empty or single-entry list pass.
  for (std::size_t i = 1; i < mine.size(); ++i) {
    EXPECT_FALSE(mine[i - 1].address.octets[0] == 127 && mine[i].address.octets[0] != 127);
  }
}

}  // namespace
}  // namespace kv::artnet
