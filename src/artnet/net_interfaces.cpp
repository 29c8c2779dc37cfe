/*
 * Turns the system's linked interface list into owned NetInterface records, sorts them and looks
 * them up by address. list_ipv4_interfaces fetches the list, copies what it needs, frees it and
 * then sorts; the records hold copies, so they outlive the list.
 */
#include "artnet/net_interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <net/if.h>

#include <algorithm>
#include <cstring>

namespace kv::artnet {
namespace {

std::optional<Ipv4Address> ipv4_of(const sockaddr* address) {
  if (address == nullptr || address->sa_family != AF_INET) return std::nullopt;
  sockaddr_in in{};
  std::memcpy(&in, address, sizeof(in));
  Ipv4Address out;
  std::memcpy(out.octets.data(), &in.sin_addr.s_addr, 4);
  return out;
}

}  // namespace

std::vector<NetInterface> keep_ipv4_interfaces(const ifaddrs* list) {
  std::vector<NetInterface> interfaces;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    std::optional<Ipv4Address> address = ipv4_of(entry->ifa_addr);
    if (!address) continue;
    NetInterface item;
    item.name = entry->ifa_name != nullptr ? entry->ifa_name : "";
    item.address = *address;
    // A missing netmask becomes a default Ipv4Address instead of dropping the interface.
    item.netmask = ipv4_of(entry->ifa_netmask).value_or(Ipv4Address{});
    // The broadcast field shares storage with the peer address of point-to-point links, so it is
    // read only when the flag is set.
    if ((entry->ifa_flags & IFF_BROADCAST) != 0) item.broadcast = ipv4_of(entry->ifa_broadaddr);
    interfaces.push_back(std::move(item));
  }
  return interfaces;
}

void sort_interfaces(std::vector<NetInterface>& interfaces) {
  std::stable_sort(interfaces.begin(), interfaces.end(), [](const NetInterface& a, const NetInterface& b) {
    const bool a_loop = a.address.octets[0] == 127;
    const bool b_loop = b.address.octets[0] == 127;
    // With exactly one loopback, a goes first when b is the loopback: eth0 comes before lo.
    if (a_loop != b_loop) return b_loop;
    return a.name < b.name;
  });
}

std::vector<NetInterface> list_ipv4_interfaces() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  std::vector<NetInterface> interfaces = keep_ipv4_interfaces(list);
  ::freeifaddrs(list);
  sort_interfaces(interfaces);
  return interfaces;
}

std::optional<NetInterface> find_interface_by_address(const std::vector<NetInterface>& list, Ipv4Address address) {
  auto found = std::find_if(list.begin(), list.end(), [&](const NetInterface& entry) { return entry.address == address; });
  if (found == list.end()) return std::nullopt;
  return *found;
}

}  // namespace kv::artnet
