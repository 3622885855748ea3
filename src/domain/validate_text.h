// UTF-8 text rules shared by the checks, the local offset and the feed writer:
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

// Octets of the character that starts at `pos` (1 for a malformed byte).
size_t char_length_at(std::string_view text, size_t pos);

}  // namespace tamrisk::domain
