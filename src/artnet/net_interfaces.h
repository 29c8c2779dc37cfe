#pragma once
// The machine's IPv4 network interfaces, as the Art-Net window lists them and the receiver's
// subnet filter finds them.
#include <optional>
#include <string>
#include <vector>

#include "artnet/artnet_config.h"

struct ifaddrs;

namespace kv::artnet {

struct NetInterface {
  std::string name;
  Ipv4Address address;
  Ipv4Address netmask;
  std::optional<Ipv4Address> broadcast;
  bool operator==(const NetInterface&) const = default;
};

// One entry per IPv4 address of the list the system gave; other address kinds are dropped.
std::vector<NetInterface> keep_ipv4_interfaces(const ifaddrs* list);

// Loopback (127.x) after every other interface; the rest by name, byte-wise; stable.
void sort_interfaces(std::vector<NetInterface>& interfaces);

// The machine's IPv4 interfaces, sorted; empty when the system cannot list them.
std::vector<NetInterface> list_ipv4_interfaces();

std::optional<NetInterface> find_interface_by_address(const std::vector<NetInterface>& list, Ipv4Address address);

}  // namespace kv::artnet
