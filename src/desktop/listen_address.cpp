#include "desktop/listen_address.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cstring>

namespace tamrisk::main {
namespace {

constexpr const char* syntax_error = "invalid socket address syntax";

std::expected<uint16_t, std::string> parse_port(std::string_view text) {
  unsigned value = 0;
  // The digit check matters because from_chars stops quietly at the first other character and
  // would read "80x" as 80. Five digits give at most 99999, which fits the variable, and the last
  // test then refuses 65536 and above.
  if (text.empty() || text.size() > 5 || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc{} || value > 65535)
    return std::unexpected(syntax_error);
  return static_cast<uint16_t>(value);
}

}  // namespace

SocketAddress SocketAddress::from_sockaddr(const sockaddr* address, socklen_t length) {
  SocketAddress out;
  // The copy is capped at the size of the storage, whatever length is passed in.
  std::memcpy(&out.storage_, address, std::min<size_t>(length, sizeof out.storage_));
  out.length_ = length;
  return out;
}

uint16_t SocketAddress::port() const {
  if (family() == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&storage_)->sin_port);
  return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_port);
}

// Changes a copy; the original address keeps its port.
SocketAddress SocketAddress::with_port(uint16_t port) const {
  SocketAddress out = *this;
  if (family() == AF_INET)
    reinterpret_cast<sockaddr_in*>(&out.storage_)->sin_port = htons(port);
  else
    reinterpret_cast<sockaddr_in6*>(&out.storage_)->sin6_port = htons(port);
  return out;
}

bool SocketAddress::is_loopback() const {
  if (family() == AF_INET) {
    auto addr = ntohl(reinterpret_cast<const sockaddr_in*>(&storage_)->sin_addr.s_addr);
    return (addr >> 24) == 127;
  }
  const auto& addr = reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_addr;
  if (IN6_IS_ADDR_LOOPBACK(&addr)) return true;
  // ::ffff:127.x.x.x is the IPv4 loopback seen through an IPv6 socket.
  return IN6_IS_ADDR_V4MAPPED(&addr) && addr.s6_addr[12] == 127;
}

std::string SocketAddress::to_string() const {
  char text[INET6_ADDRSTRLEN] = {};
  if (family() == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&storage_)->sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(port());
  }
  inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_addr, text, sizeof text);
  // Brackets keep the address's own colons apart from the port, as in "[::1]:8080", a form
  // parse_socket_address reads back.
  std::string out = "[";
  out += text;
  out += "]:";
  out += std::to_string(port());
  return out;
}

std::expected<SocketAddress, std::string> parse_socket_address(std::string_view text) {
  SocketAddress out;
  if (text.starts_with('[')) {
    // In "[::1]:8080" the "]:" is at 4, so the host is the 3 characters from 1, "::1", and the
    // port text starts at 6.
    auto close = text.find("]:");
    if (close == std::string_view::npos) return std::unexpected(syntax_error);
    std::string host(text.substr(1, close - 1));
    auto port = parse_port(text.substr(close + 2));
    if (!port) return std::unexpected(port.error());
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(*port);
    // A zone suffix such as "%eth0" is refused; the structure's scope id stays 0.
    if (host.find('%') != std::string::npos || inet_pton(AF_INET6, host.c_str(), &address.sin6_addr) != 1)
      return std::unexpected(syntax_error);
    return SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  // Splitting at the last colon leaves "::1" as the host of an unbracketed "::1:80", which the
  // IPv4 parser then rejects. Host names such as "localhost" fail there too, as no lookup is made.
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::unexpected(syntax_error);
  std::string host(text.substr(0, colon));
  auto port = parse_port(text.substr(colon + 1));
  if (!port) return std::unexpected(port.error());
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(*port);
  // inet_pton takes exactly four dotted decimals, as the address form wants.
  if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) return std::unexpected(syntax_error);
  return SocketAddress::from_sockaddr(reinterpret_cast<sockaddr*>(&address), sizeof address);
}

}  // namespace tamrisk::main
