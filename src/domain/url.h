// The URL reader: reads an absolute address the way the WHATWG URL Standard
// does. It lower-cases the scheme and domain names (international names
// through UTS #46), normalises IPv4 addresses (shorthand, hex and octal
// parts), writes IPv6 addresses compressed in brackets, drops a port that is
// the scheme's default, resolves "." and ".." path segments and
// percent-encodes what the standard encodes in user names, paths and
// queries. An address of a special scheme (http, https, ws, wss, ftp, file)
// without a host does not parse. Pure: nothing here resolves names or
// touches the network.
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

// The parts of an address. Beyond the scheme and the host, the parts are
// read for addresses with an authority ("scheme://"), file addresses
// excepted; for the others they stay empty.
struct ParsedUrl {
  std::string scheme;             // lower case
  std::optional<UrlHost> host;    // none for URLs without one (mailto:x@y)
  std::string username;           // percent-encoded
  std::string password;
  std::optional<uint16_t> port;   // none when missing or the scheme's default
  std::string path;               // "/" at least for a special scheme
  std::optional<std::string> query;  // without its "?"
  // The address written out again, without the fragment (which never
  // leaves the client): what a request for it asks for.
  std::string href;
};

// Reads an absolute URL; the error is the parser's reason ("invalid IPv4
// address", "relative URL without a base", "empty host", ...).
std::expected<ParsedUrl, std::string> parse_url(std::string_view url);

// 80 for http and ws, 443 for https and wss, 21 for ftp; none for the rest.
std::optional<uint16_t> default_port(std::string_view scheme);

}  // namespace tamrisk::domain
