/*
 * Runs a UDP listener on its own thread, sorts each datagram into DMX data, polls or noise, and
 * records the outcome in an ArtNetShared guarded by its mutex. ArtNetReceiver::start creates that
 * state and a stop flag, and the thread holds its own references to both, so they outlive the
 * handle. The handle reads and changes the state under the same mutex, while stopping only sets
 * the flag, which the loop checks between receives. Socket setup errors end the loop and go to the
 * shared error; later receive errors only leave a notice.
 */
#include "artnet/artnet_receiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/thread.h"

namespace kv::artnet {
namespace {

// Bounds how long an idle loop goes without checking the stop flag. Must stay under one second:
// open_listener puts the whole value in tv_usec (200 ms becomes 200000) and leaves tv_sec at 0.
constexpr std::chrono::milliseconds kReceiveTimeout{200};
// Keeps an error that returns at once on each receive from spinning the thread.
constexpr std::chrono::milliseconds kErrorPause{10};

// A socket closed when it goes out of scope.
class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor twice.
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// The octets are already in network order, so they are copied byte for byte; only the port needs
// swapping.
sockaddr_in to_sockaddr(Ipv4Address address, std::uint16_t port) {
  sockaddr_in out{};
  out.sin_family = AF_INET;
  out.sin_port = htons(port);
  std::memcpy(&out.sin_addr.s_addr, address.octets.data(), 4);
  return out;
}

Endpoint from_sockaddr(const sockaddr_in& in) {
  Endpoint out;
  std::memcpy(out.address.octets.data(), &in.sin_addr.s_addr, 4);
  out.port = ntohs(in.sin_port);
  return out;
}

}  // namespace

bool sender_in_network(Ipv4Address sender, const NetInterface& network) {
  if (sender.octets[0] == 127) return true;
  for (std::size_t i = 0; i < 4; ++i) {
    if (((sender.octets[i] ^ network.address.octets[i]) & network.netmask.octets[i]) != 0) return false;
  }
  return true;
}

namespace {

void set_notice(ArtNetShared& shared, std::string text) {
  std::lock_guard lock(shared.mutex);
  shared.notice = std::move(text);
}

void count_ignored(ArtNetShared& shared) {
  std::lock_guard lock(shared.mutex);
  shared.ignored_count += 1;
}

// Returns none on success, when the caller owns the descriptor in fd_out. On failure it returns
// the error text, fd_out is untouched and nothing is left open.
std::optional<std::string> open_listener(const ListenOptions& options, int& fd_out) {
  const auto failure = [&](int error) {
    return "Can't listen on UDP port " + std::to_string(options.port) + ": " + errno_text(error);
  };
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return failure(errno);
  const int on = 1;
  timeval timeout{};
  timeout.tv_usec = std::chrono::duration_cast<std::chrono::microseconds>(kReceiveTimeout).count();
  const sockaddr_in bind_to = to_sockaddr(options.bind_address, options.port);
  // The options come before bind because SO_REUSEADDR matters at bind time. The chain stops at the
  // first failing call, so errno belongs to that call.
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof(on)) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout)) != 0 ||
      ::bind(fd, reinterpret_cast<const sockaddr*>(&bind_to), sizeof(bind_to)) != 0) {
    // Saved first, since close may overwrite errno.
    const int error = errno;
    ::close(fd);
    return failure(error);
  }
  fd_out = fd;
  return std::nullopt;
}

void answer_poll(ArtNetShared& shared, int fd, Endpoint sender, Ipv4Address reply_address,
                 const ListenOptions& options) {
  std::uint16_t universe = 0;
  std::string report;
  {
    // The lock covers only the count and the copies; building and sending the reply happen outside
    // it, so the UI thread doesn't wait on a network call. poll_count therefore counts polls
    // accepted for an answer, not replies delivered.
    std::lock_guard lock(shared.mutex);
    shared.poll_count += 1;
    universe = shared.universe;
    report = node_report_text(shared.frame_count, universe);
  }
  const PollReply reply = build_poll_reply(reply_address, universe, report);
  const sockaddr_in to = to_sockaddr(sender.address, options.reply_port != 0 ? options.reply_port : sender.port);
  // A reply that cannot be sent is not retried: the console polls again.
  (void)::sendto(fd, reply.data(), reply.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof(to));
}

}  // namespace

// A known sender keeps its place, so dropping goes by first appearance, not by last use. The
// reference holds until that entry is dropped: adding or removing at the ends of a deque leaves
// the other elements where they are.
SenderTable::Entry& SenderTable::entry(Ipv4Address sender) {
  auto found = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.sender == sender; });
  if (found != entries_.end()) return *found;
  if (entries_.size() >= kMaxKnownSenders) entries_.pop_front();
  entries_.push_back(Entry{sender, std::nullopt, std::nullopt});
  return entries_.back();
}

// A refused poll doesn't move last_reply, so steady polling can't postpone the next answer. After
// a reply at 0 ms, polls at 100 and 499 ms are refused and one at 500 ms is accepted.
bool SenderTable::may_reply(Entry& entry, Clock::time_point now) {
  if (entry.last_reply && now - *entry.last_reply < kPollReplyInterval) return false;
  entry.last_reply = now;
  return true;
}

Ipv4Address local_address_towards(Endpoint peer) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {};
  Socket socket(fd);
  const sockaddr_in any = to_sockaddr(Ipv4Address{}, 0);
  // Connecting a UDP socket sends nothing: it only picks the route and the local address.
  const sockaddr_in to = to_sockaddr(peer.address, peer.port != 0 ? peer.port : kArtNetPort);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&any), sizeof(any)) != 0 ||
      ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof(to)) != 0) {
    return {};
  }
  sockaddr_in local{};
  socklen_t length = sizeof(local);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET) return {};
  return from_sockaddr(local).address;
}

std::optional<std::string> artnet_receive_loop(ArtNetShared& shared, const std::atomic<bool>& stop,
                                               std::optional<Ipv4Address> interface, const ListenOptions& options) {
  int fd = -1;
  if (std::optional<std::string> failure = open_listener(options, fd)) return failure;
  Socket socket(fd);
  {
    // Asks the system rather than copying options.port, because port 0 is replaced by a free port
    // at bind.
    sockaddr_in bound{};
    socklen_t length = sizeof(bound);
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) == 0) {
      std::lock_guard lock(shared.mutex);
      shared.bound_port = ntohs(bound.sin_port);
    }
  }

  std::optional<NetInterface> network;
  if (interface) {
    std::vector<NetInterface> list = options.list_interfaces ? options.list_interfaces() : list_ipv4_interfaces();
    // Looked up once, before receiving starts. If nothing matches, network stays empty, which also
    // turns off the sender filter below.
    network = find_interface_by_address(list, *interface);
    if (!network) {
      set_notice(shared, "The chosen network " + interface->to_string() +
                             " isn't available right now; listening on all networks.");
    }
  }

  std::vector<std::uint8_t> buffer(kMaxDatagramBytes);
  SenderTable senders;
  // Relaxed order is enough: the flag carries no other data, and the shared state is guarded by
  // the mutex.
  while (!stop.load(std::memory_order_relaxed)) {
    sockaddr_in from{};
    // recvfrom overwrites this with the actual length, so it is set again for each call.
    socklen_t from_length = sizeof(from);
    // A longer datagram is cut to the buffer, and its first bytes are read as any other.
    const ssize_t received =
        ::recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &from_length);
    if (received < 0) {
      const int error = errno;
      // The first two are the normal result of an idle receive time-out; going round again is what
      // lets the loop notice stop.
      if (error == EAGAIN || error == EWOULDBLOCK || error == ETIMEDOUT || error == EINTR) continue;
      set_notice(shared, "Receive error (recovered): " + errno_text(error));
      std::this_thread::sleep_for(kErrorPause);
      continue;
    }
    // A datagram that ends the wait after stop was set is dropped, not recorded.
    if (stop.load(std::memory_order_relaxed)) break;
    const Endpoint sender = from_sockaddr(from);
    if (from.sin_family == AF_INET && network && !sender_in_network(sender.address, *network)) {
      count_ignored(shared);
      continue;
    }
    // An empty datagram is valid UDP: received is 0 and the parser gets an empty span.
    const ParsedPacket packet =
        parse_packet(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(received)));
    const Clock::time_point now = Clock::now();
    switch (packet.kind) {
      case PacketKind::Dmx: {
        std::lock_guard lock(shared.mutex);
        take_dmx_packet(shared, packet.universe, packet.data, sender, now);
        break;
      }
      case PacketKind::Poll: {
        SenderTable::Entry& entry = senders.entry(sender.address);
        if (!SenderTable::may_reply(entry, now)) {
          std::lock_guard lock(shared.mutex);
          shared.polls_throttled += 1;
          break;
        }
        // Either branch leaves reply_address filled, which the dereference below relies on.
        // Without a chosen network the route is looked up once per entry, sparing later polls the
        // extra socket.
        if (network) {
          entry.reply_address = network->address;
        } else if (!entry.reply_address) {
          entry.reply_address = local_address_towards(sender);
        }
        answer_poll(shared, fd, sender, *entry.reply_address, options);
        break;
      }
      case PacketKind::Ignored: count_ignored(shared); break;
    }
  }
  return std::nullopt;
}

namespace {

// The body of the "artnet-input" thread: receives until stopped; a socket that cannot be set up
// leaves its error in the shared state for the UI.
void artnet_thread_main(const std::shared_ptr<ArtNetShared>& shared, const std::shared_ptr<std::atomic<bool>>& stop,
                        std::optional<Ipv4Address> interface, const ListenOptions& options) {
  if (std::optional<std::string> error = artnet_receive_loop(*shared, *stop, interface, options)) {
    std::lock_guard lock(shared->mutex);
    shared->error = std::move(error);
  }
}

}  // namespace

Result<ArtNetReceiver> ArtNetReceiver::start(std::uint16_t universe, std::optional<Ipv4Address> interface,
                                             ListenOptions options) {
  auto shared = std::make_shared<ArtNetShared>(universe);
  auto stop = std::make_shared<std::atomic<bool>>(false);
  Status started = platform::spawn_named_thread(
      "artnet-input",
      [shared, stop, interface, options = std::move(options)] { artnet_thread_main(shared, stop, interface, options); },
      "failed to spawn Art-Net thread");
  if (!started) return fail(started.error());
  return ArtNetReceiver(std::move(shared), std::move(stop));
}

// The old thread must be told to stop before stop_ is replaced; otherwise its flag would be out of
// reach and it would keep running. The self-check keeps an assignment to itself from stopping its
// own thread.
ArtNetReceiver& ArtNetReceiver::operator=(ArtNetReceiver&& other) noexcept {
  if (this != &other) {
    stop();
    shared_ = std::move(other.shared_);
    stop_ = std::move(other.stop_);
  }
  return *this;
}

ArtNetReceiver::~ArtNetReceiver() { stop(); }

void ArtNetReceiver::stop() {
  // stop_ is null in a moved-from handle, whose destructor still comes through here.
  if (stop_) stop_->store(true, std::memory_order_relaxed);
}

void ArtNetReceiver::set_universe(std::uint16_t universe) {
  std::lock_guard lock(shared_->mutex);
  switch_universe(*shared_, universe);
}

std::deque<DmxFrame> ArtNetReceiver::take_frames() {
  std::lock_guard lock(shared_->mutex);
  // Swaps the whole queue out under the lock, so no frame is lost or returned twice.
  return std::exchange(shared_->frames, {});
}

}  // namespace kv::artnet
