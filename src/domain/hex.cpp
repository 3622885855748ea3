#include "domain/hex.h"

#include <array>

namespace tamrisk::domain {

namespace {

constexpr char kDigits[] = "0123456789abcdef";

// Each byte's two digits, so encoding stores one pair per byte.
constexpr std::array<std::array<char, 2>, 256> kPairs = [] {
  std::array<std::array<char, 2>, 256> pairs{};
  for (int b = 0; b < 256; ++b) pairs[b] = {kDigits[b >> 4], kDigits[b & 0x0f]};
  return pairs;
}();

// 0..15 for a digit, 0xff for anything else.
constexpr std::array<uint8_t, 256> kValues = [] {
  std::array<uint8_t, 256> values{};
  values.fill(0xff);
  for (int c = '0'; c <= '9'; ++c) values[c] = static_cast<uint8_t>(c - '0');
  for (int c = 'a'; c <= 'f'; ++c) values[c] = static_cast<uint8_t>(c - 'a' + 10);
  for (int c = 'A'; c <= 'F'; ++c) values[c] = static_cast<uint8_t>(c - 'A' + 10);
  return values;
}();

void encode_into(const unsigned char* bytes, size_t size, char* out) {
  for (size_t i = 0; i < size; ++i) {
    out[2 * i] = kPairs[bytes[i]][0];
    out[2 * i + 1] = kPairs[bytes[i]][1];
  }
}

std::string encode(const unsigned char* bytes, size_t size) {
  std::string text(size * 2, '\0');
  encode_into(bytes, size, text.data());
  return text;
}

}  // namespace

std::string to_hex(std::span<const uint8_t> bytes) { return encode(bytes.data(), bytes.size()); }

std::string to_hex(std::string_view bytes) {
  return encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

void append_hex(std::string& out, std::string_view bytes) {
  const size_t start = out.size();
  out.resize(start + bytes.size() * 2);
  encode_into(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
              out.data() + start);
}

int hex_value(char c) {
  const uint8_t v = kValues[static_cast<unsigned char>(c)];
  return v == 0xff ? -1 : v;
}

std::expected<size_t, std::string> from_hex_into(std::string_view text, char* out) {
  if (text.size() % 2 != 0) return std::unexpected(std::string("Odd number of digits"));
  const auto* digits = reinterpret_cast<const unsigned char*>(text.data());
  for (size_t i = 0; i < text.size(); i += 2) {
    const uint8_t high = kValues[digits[i]];
    const uint8_t low = kValues[digits[i + 1]];
    if ((high | low) > 0x0f) {
      const size_t bad = high == 0xff ? i : i + 1;
      return std::unexpected("Invalid character '" + std::string(1, text[bad]) +
                             "' at position " + std::to_string(bad));
    }
    out[i / 2] = static_cast<char>(high << 4 | low);
  }
  return text.size() / 2;
}

std::expected<std::string, std::string> from_hex(std::string_view text) {
  std::string out(text.size() / 2, '\0');
  auto decoded = from_hex_into(text, out.data());
  if (!decoded) return std::unexpected(std::move(decoded.error()));
  return out;
}

}  // namespace tamrisk::domain
