// UTF-8 text rules shared by every reader of text in the program:
// white space is every character with the Unicode White_Space property (so
// U+3000 and U+00A0 count, as users of Chinese input methods expect), and
// lengths are counted in Unicode scalar values. Malformed bytes are never
// white space and count as one character each.
#pragma once

#include <cstddef>
#include <string_view>

namespace tamrisk::domain {

bool is_white_space(char32_t c);

// The text without White_Space characters at either end.
std::string_view trim_white_space(std::string_view text);

bool is_blank(std::string_view text);

size_t count_scalars(std::string_view text);

bool is_valid_utf8(std::string_view text);

// What a byte that starts no well-formed sequence (overlong forms,
// surrogates and values past U+10FFFF included) decodes as.
inline constexpr char32_t kMalformed = 0xFFFFFFFF;

struct Decoded {
  char32_t scalar;  // kMalformed for a malformed byte
  size_t length;    // octets taken, 1 for a malformed byte
};

// The character that starts at `pos`, which is before the end of `text`.
Decoded decode_at(std::string_view text, size_t pos);

// Octets of the character that starts at `pos` (1 for a malformed byte).
size_t char_length_at(std::string_view text, size_t pos);

// The first `count` characters of `text` (all of it when it has fewer).
std::string_view first_scalars(std::string_view text, size_t count);

}  // namespace tamrisk::domain
