// Lower-case hex text of bytes and the way back. Every hex form the system
// stores or sends (tokens, digests, key blobs, public keys) is written by
// to_hex, so all of them are lower case; from_hex reads either case.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace tamrisk::domain {

// Two lower-case digits per byte, in byte order.
std::string to_hex(std::span<const uint8_t> bytes);
std::string to_hex(std::string_view bytes);

// 0..15 for a hex digit of either case, -1 for any other character.
int hex_value(char c);

// Hex of either case to bytes. The error text names the fault: "Odd number of
// digits" or "Invalid character 'c' at position n" (the first bad one).
std::expected<std::string, std::string> from_hex(std::string_view text);

}  // namespace tamrisk::domain
