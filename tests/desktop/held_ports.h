// Free loopback ports held by the test, for the port-search tests.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <vector>

#include "desktop/port_search.h"

namespace startup_test {

// A run of `count` consecutive free loopback ports, each held by a listener
// of the test, starting at a port the system picked.
inline std::vector<tamrisk::main::BoundListener> hold_consecutive_ports(int count) {
  using namespace tamrisk::main;
  for (int round = 0; round < 50; ++round) {
    auto first = bind_listener(*parse_socket_address("127.0.0.1:0"));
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
