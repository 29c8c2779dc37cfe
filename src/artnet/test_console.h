#pragma once
// Tests and benchmarks: a lighting console on 127.0.0.1, a UDP socket that sends Art-Net to a
// receiver listening on the loopback interface and reads what comes back.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "artnet/artnet_receiver.h"

namespace kv::artnet::testing {

// Receiver options for tests: 127.0.0.1 on a free port, replies back to the polling socket, and
// no interface of the machine known to it.
inline ListenOptions loopback_listen() {
  ListenOptions options;
  options.bind_address = Ipv4Address{{127, 0, 0, 1}};
  options.port = 0;
  options.reply_port = 0;
  options.list_interfaces = [] { return std::vector<NetInterface>{}; };
  return options;
}

class LoopbackConsole {
 public:
  LoopbackConsole() : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local));
    timeval timeout{0, 300000};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
  }
  ~LoopbackConsole() { ::close(fd_); }
  LoopbackConsole(const LoopbackConsole&) = delete;
  LoopbackConsole& operator=(const LoopbackConsole&) = delete;

  // True when the whole datagram went out.
  bool send(std::uint16_t port, std::span<const std::uint8_t> bytes) const {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to)) ==
           static_cast<ssize_t>(bytes.size());
  }
  // One datagram, or none within 300 ms.
  std::optional<std::vector<std::uint8_t>> receive() const {
    std::vector<std::uint8_t> buffer(4096);
    const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (n < 0) return std::nullopt;
    buffer.resize(static_cast<std::size_t>(n));
    return buffer;
  }
  // The local port (bound without address reuse).
  std::uint16_t port() const {
    sockaddr_in local{};
    socklen_t length = sizeof(local);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
    return ntohs(local.sin_port);
  }

 private:
  int fd_;
};

}  // namespace kv::artnet::testing
