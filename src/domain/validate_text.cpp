/*
 * Decodes UTF-8 by hand and builds trimming, counting, cutting and validity checks on it.
 * Everything steps through the text with decode_at, which needs a position inside the text and
 * advances by at least one byte even on malformed input, so the loops end on any bytes. Results
 * that are views point into the caller's text.
 */
#include "domain/validate_text.h"

#include <algorithm>
#include <array>

namespace tamrisk::domain {
namespace {

// The White_Space property of the Unicode Character Database (PropList.txt).
constexpr std::array<char32_t, 25> kWhiteSpace = {
    0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x0020, 0x0085, 0x00A0, 0x1680,
    0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
    0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000,
};

// Length of the white-space character that ends at `end`, or 0.
size_t white_space_before(std::string_view s, size_t end) {
  // Needs `end` above 0. Steps back over at most three continuation bytes to a possible lead byte;
  // the decoded character must then end exactly at `end`. For U+3000 (E3 80 80) it goes back two
  // bytes and returns 3.
  size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  const Decoded c = decode_at(s, start);
  return start + c.length == end && is_white_space(c.scalar) ? c.length : 0;
}

}  // namespace

Decoded decode_at(std::string_view s, size_t pos) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(pos);
  // One byte long, so decoding resumes at the very next byte.
  const Decoded malformed{kMalformed, 1};
  if (lead < 0x80) return {lead, 1};
  size_t need;
  char32_t c;
  char32_t min;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1, c = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2, c = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3, c = lead & 0x07, min = 0x10000;
  } else {
    return malformed;
  }
  // The sequence would run past the end of the text; this must be tested before the loop reads its
  // bytes.
  if (pos + need >= s.size()) return malformed;
  for (size_t i = 1; i <= need; ++i) {
    const unsigned char next = byte(pos + i);
    if ((next & 0xC0) != 0x80) return malformed;
    c = (c << 6) | (next & 0x3F);
  }
  // Refuses overlong forms, values above U+10FFFF and surrogates: E0 80 80 decodes to 0, below the
  // minimum of 0x800.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return malformed;
  return {c, need + 1};
}

bool is_white_space(char32_t c) {
  return std::find(kWhiteSpace.begin(), kWhiteSpace.end(), c) != kWhiteSpace.end();
}

std::string_view trim_white_space(std::string_view text) {
  size_t begin = 0;
  while (begin < text.size()) {
    const Decoded c = decode_at(text, begin);
    if (!is_white_space(c.scalar)) break;
    begin += c.length;
  }
  size_t end = text.size();
  // Cannot pass `begin`, where a character that is not white space stands.
  while (end > begin) {
    const size_t length = white_space_before(text, end);
    if (length == 0) break;
    end -= length;
  }
  return text.substr(begin, end - begin);
}

bool is_blank(std::string_view text) {
  // Forward only: a text is known not to be blank at its first other character.
  for (size_t pos = 0; pos < text.size();) {
    const Decoded c = decode_at(text, pos);
    if (!is_white_space(c.scalar)) return false;
    pos += c.length;
  }
  return true;
}

size_t count_scalars(std::string_view text) {
  // Each malformed byte counts as one character.
  size_t count = 0;
  for (size_t pos = 0; pos < text.size(); ++count) pos += char_length_at(text, pos);
  return count;
}

bool is_valid_utf8(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    const Decoded c = decode_at(text, pos);
    if (c.scalar == kMalformed) return false;
    pos += c.length;
  }
  return true;
}

size_t char_length_at(std::string_view text, size_t pos) { return decode_at(text, pos).length; }

// Cuts between characters, never inside one; a `count` beyond the length returns the whole text.
std::string_view first_scalars(std::string_view text, size_t count) {
  size_t pos = 0;
  for (size_t n = 0; n < count && pos < text.size(); ++n) pos += char_length_at(text, pos);
  return text.substr(0, pos);
}

}  // namespace tamrisk::domain
