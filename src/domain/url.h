// The URL reader: reads an absolute address the way the WHATWG URL Standard
// does as far as the scheme and the host go. It lower-cases the scheme and
// domain names (international names through UTS #46), normalises IPv4
// addresses (shorthand, hex and octal parts) and writes IPv6 addresses
// compressed in brackets. Ports, paths, queries and user names are not
// looked at. Pure: nothing here resolves names or touches the network.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tamrisk::domain {

struct UrlHost {
  enum class Kind { Domain, Ipv4, Ipv6 };
  Kind kind = Kind::Domain;
  std::string text;                 // as the parser writes it, IPv6 in brackets
  uint32_t ipv4 = 0;                // Kind::Ipv4
  std::array<uint16_t, 8> ipv6{};   // Kind::Ipv6
};

struct ParsedUrl {
  std::string scheme;             // lower case
  std::optional<UrlHost> host;    // none for URLs without one (mailto:x@y)
};

// Reads an absolute URL; the error is the parser's reason ("invalid IPv4
// address", "relative URL without a base", ...).
std::expected<ParsedUrl, std::string> parse_url(std::string_view url);

}  // namespace tamrisk::domain
