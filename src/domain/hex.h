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
// The same digits appended to out (room taken once).
void append_hex(std::string& out, std::string_view bytes);

// 0..15 for a hex digit of either case, -1 for any other character.
int hex_value(char c);

// Hex of either case to bytes. The error text names the fault: "Odd number of
// digits" or "Invalid character 'c' at position n" (the first bad one).
std::expected<std::string, std::string> from_hex(std::string_view text);
// The same decoding written to `out`, which has room for text.size() / 2
// bytes and may be text.data() itself (each byte lands behind the digits
// still to be read), so a large text decodes where it lies. Answers the
// number of bytes; on an error the bytes written so far are meaningless.
std::expected<size_t, std::string> from_hex_into(std::string_view text, char* out);

}  // namespace tamrisk::domain
