// Free loopback ports held by the test, for the port-search tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <random>
#include <vector>

#include "desktop/port_search.h"

namespace startup_test {

// A run of `count` consecutive free loopback ports, each held by a listener
// of the test, starting at a port the system picked, or else at one drawn
// at random. Next to a port the system hands out, the others of its range
// are often held by the connections of tests running beside this one (and
// by those that closed a moment ago): under a full parallel run, fifty such
// starts once found no run free. A drawn start falls below that range as
// often as not, where nobody is given ports unasked.
inline std::vector<tamrisk::main::BoundListener> hold_consecutive_ports(int count) {
  using namespace tamrisk::main;
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> drawn(1024, 65535 - count);
  for (int round = 0; round < 200; ++round) {
    auto first = round < 10
                     ? bind_listener(*parse_socket_address("127.0.0.1:0"))
                     : bind_listener(parse_socket_address("127.0.0.1:0")->with_port(
                           static_cast<uint16_t>(drawn(random))));
    if (!first) continue;
    sockaddr_storage actual{};
    socklen_t length = sizeof actual;
    getsockname(first->get(), reinterpret_cast<sockaddr*>(&actual), &length);
    auto address = SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&actual), length);
    if (address.port() > 65535 - count) continue;
    std::vector<BoundListener> held;
    held.push_back({std::move(*first), address});
    for (int n = 1; n < count; ++n) {
      auto next = address.with_port(static_cast<uint16_t>(address.port() + n));
      auto fd = bind_listener(next);
      if (!fd) break;
      held.push_back({std::move(*fd), next});
    }
    if (static_cast<int>(held.size()) == count) return held;
  }
  ADD_FAILURE() << "no run of free ports";
  return {};
}

}  // namespace startup_test
