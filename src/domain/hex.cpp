#include "domain/hex.h"

#include <array>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

#if defined(__SSE2__)
// The digits of sixteen nibbles (0..15 each): '0' + n, and 39 more for the
// letters.
__m128i digits_of(__m128i nibbles) {
  const __m128i letters = _mm_cmpgt_epi8(nibbles, _mm_set1_epi8(9));
  return _mm_add_epi8(_mm_add_epi8(nibbles, _mm_set1_epi8('0')),
                      _mm_and_si128(letters, _mm_set1_epi8('a' - '0' - 10)));
}

// Sixteen digits' values, and whether every one of them is a digit.
__m128i values_of(__m128i text, bool& all_digits) {
  const __m128i number = _mm_sub_epi8(text, _mm_set1_epi8('0'));
  const __m128i is_number = _mm_cmpeq_epi8(_mm_min_epu8(number, _mm_set1_epi8(9)), number);
  const __m128i letter = _mm_sub_epi8(_mm_or_si128(text, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
  const __m128i is_letter = _mm_cmpeq_epi8(_mm_min_epu8(letter, _mm_set1_epi8(5)), letter);
  all_digits = _mm_movemask_epi8(_mm_or_si128(is_number, is_letter)) == 0xffff;
  return _mm_or_si128(_mm_and_si128(is_number, number),
                      _mm_and_si128(is_letter, _mm_add_epi8(letter, _mm_set1_epi8(10))));
}

// Eight bytes from the sixteen values of their digits, one per 16-bit lane.
__m128i bytes_of(__m128i values) {
  return _mm_or_si128(_mm_slli_epi16(_mm_and_si128(values, _mm_set1_epi16(0x00ff)), 4),
                      _mm_srli_epi16(values, 8));
}
#endif

// Sixteen bytes at a time where the processor has the vector steps, the rest
// one by one.
void encode_into(const unsigned char* bytes, size_t size, char* out) {
  size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= size; i += 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    const __m128i low_nibble = _mm_set1_epi8(0x0f);
    const __m128i high = digits_of(_mm_and_si128(_mm_srli_epi16(block, 4), low_nibble));
    const __m128i low = digits_of(_mm_and_si128(block, low_nibble));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_unpacklo_epi8(high, low));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + 16), _mm_unpackhi_epi8(high, low));
  }
#endif
  for (; i < size; ++i) {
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
  out.resize_and_overwrite(start + bytes.size() * 2, [&](char* data, size_t n) {
    encode_into(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), data + start);
    return n;
  });
}

int hex_value(char c) {
  const uint8_t v = kValues[static_cast<unsigned char>(c)];
  return v == 0xff ? -1 : v;
}

std::expected<size_t, std::string> from_hex_into(std::string_view text, char* out) {
  if (text.size() % 2 != 0) return std::unexpected(std::string("Odd number of digits"));
  const auto* digits = reinterpret_cast<const unsigned char*>(text.data());
  size_t i = 0;
#if defined(__SSE2__)
  // Thirty-two digits are read before their sixteen bytes are written, which
  // land behind them: decoding in place stays sound. A block with a fault
  // in it is left to the loop below, which names the first one.
  for (; i + 32 <= text.size(); i += 32) {
    bool first_digits = false, second_digits = false;
    const __m128i first =
        values_of(_mm_loadu_si128(reinterpret_cast<const __m128i*>(digits + i)), first_digits);
    const __m128i second = values_of(
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(digits + i + 16)), second_digits);
    if (!first_digits || !second_digits) break;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i / 2),
                     _mm_packus_epi16(bytes_of(first), bytes_of(second)));
  }
#endif
  for (; i < text.size(); i += 2) {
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
