// The rules that decide which relay addresses the sync group may use, and the
// small URL reader they rest on. The reader follows the WHATWG URL Standard as
// far as the scheme and the host go: it lower-cases the scheme and domain
// names (international names through UTS #46), normalises IPv4 addresses
// (shorthand, hex and octal parts) and writes IPv6 addresses compressed in
// brackets. Ports, paths, queries and user names are not looked at.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "store/store_error.h"

namespace tamrisk::sync {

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

// Checks a relay address against the rules and the allow-list text of
// TAMRISK_RELAY_ALLOWED_HOSTS as given (none when the variable is not set).
// The text is read as UTF-8 with invalid sequences replaced, so a garbled
// list still restricts instead of letting every relay through.
store::Status check_relay_url_against(std::string_view url,
                                      std::optional<std::string_view> allowed_hosts);

// The raw value of TAMRISK_RELAY_ALLOWED_HOSTS, read afresh at each call.
std::optional<std::string> relay_allowed_hosts_from_env();

// check_relay_url_against with the allow-list of the environment.
store::Status check_relay_url(std::string_view url);

}  // namespace tamrisk::sync
