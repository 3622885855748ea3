// A socket address as the listen address writes it: "a.b.c.d:port" or
// "[v6]:port". Host names are not resolved ("localhost:8787" does not
// parse). Plain value type.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tamrisk::main {

class SocketAddress {
 public:
  static SocketAddress from_sockaddr(const sockaddr* address, socklen_t length);

  int family() const { return storage_.ss_family; }
  uint16_t port() const;
  SocketAddress with_port(uint16_t port) const;
  bool is_loopback() const;

  const sockaddr* raw() const { return reinterpret_cast<const sockaddr*>(&storage_); }
  socklen_t raw_length() const { return length_; }

  // "127.0.0.1:8787" or "[::1]:8787".
  std::string to_string() const;

 private:
  sockaddr_storage storage_{};
  socklen_t length_ = 0;
};

// The parse error is the cause of the start-up's "监听地址写错了".
std::expected<SocketAddress, std::string> parse_socket_address(std::string_view text);

}  // namespace tamrisk::main
