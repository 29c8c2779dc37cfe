#pragma once
// The Art-Net receiver: the "artnet-input" thread listens on UDP 6454, answers ArtPoll, takes the
// ArtDmx of one universe into an ArtNetShared and notes the other universes it sees. The UI
// thread holds an ArtNetReceiver, takes the queued frames each frame and never waits on the
// thread.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "artnet/artnet_config.h"
#include "artnet/artnet_shared.h"
#include "artnet/net_interfaces.h"
#include "platform/result.h"

namespace kv::artnet {

// Where the thread listens and answers. The defaults are the protocol's; tests listen on
// 127.0.0.1 on a free port and have replies sent back to the polling socket.
struct ListenOptions {
  Ipv4Address bind_address{};               // 0.0.0.0: every network
  std::uint16_t port = kArtNetPort;         // 0: a free port, published in bound_port
  std::uint16_t reply_port = kArtNetPort;   // 0: the sender's own port
  std::function<std::vector<NetInterface>()> list_interfaces;  // none: the machine's
};

// At most one ArtPollReply per sender address in this time: a forged poll cannot turn the
// program into a traffic amplifier.
inline constexpr std::chrono::milliseconds kPollReplyInterval{500};
// Senders remembered for the reply address and the reply limit; the oldest is dropped.
inline constexpr std::size_t kMaxKnownSenders = 256;

// Per sender address: the local address on the route to it and the time of the last reply.
class SenderTable {
 public:
  struct Entry {
    Ipv4Address sender;
    std::optional<Ipv4Address> reply_address;  // looked up once, on the first reply
    std::optional<Clock::time_point> last_reply;
  };

  // The sender's entry, added (and the oldest dropped beyond the limit) when it is new.
  Entry& entry(Ipv4Address sender);
  // True, and the reply time noted, when the sender had no reply in the last 500 ms.
  static bool may_reply(Entry& entry, Clock::time_point now);
  std::size_t size() const { return entries_.size(); }

 private:
  std::deque<Entry> entries_;  // oldest first
};

// With a network chosen, only its subnet (and 127.x, always) is heard.
bool sender_in_network(Ipv4Address sender, const NetInterface& network);

// The local IPv4 address the system uses to reach `peer`; 0.0.0.0 when it cannot tell.
Ipv4Address local_address_towards(Endpoint peer);

// Receives until `stop` is set (returns none) or the socket cannot be set up (the error text).
std::optional<std::string> artnet_receive_loop(ArtNetShared& shared, const std::atomic<bool>& stop,
                                               std::optional<Ipv4Address> interface, const ListenOptions& options);

class ArtNetReceiver {
 public:
  // Starts the "artnet-input" thread for `universe`; fails only when the thread cannot start.
  static Result<ArtNetReceiver> start(std::uint16_t universe, std::optional<Ipv4Address> interface,
                                      ListenOptions options = {});

  ArtNetReceiver(ArtNetReceiver&&) noexcept = default;
  ArtNetReceiver& operator=(ArtNetReceiver&& other) noexcept;
  // Stops the thread: it ends by itself within one receive time-out.
  ~ArtNetReceiver();

  void set_universe(std::uint16_t universe);
  // The queued frames, oldest first; the queue is left empty.
  std::deque<DmxFrame> take_frames();
  ArtNetShared& shared() const { return *shared_; }
  void stop();

 private:
  ArtNetReceiver(std::shared_ptr<ArtNetShared> shared, std::shared_ptr<std::atomic<bool>> stop)
      : shared_(std::move(shared)), stop_(std::move(stop)) {}
  std::shared_ptr<ArtNetShared> shared_;
  std::shared_ptr<std::atomic<bool>> stop_;
};

}  // namespace kv::artnet
