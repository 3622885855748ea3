/*
 * Reads a text as a signed count of minutes: the sign is taken off first, then the digits are
 * checked and parsed, and each failed check answers the default.
 */
#include "domain/local_offset.h"

#include <charconv>
#include <cstdint>

#include "domain/validate_text.h"

namespace tamrisk::domain {

int32_t parse_offset_minutes(std::optional<std::string_view> text) {
  if (!text || !is_valid_utf8(*text)) return kDefaultOffsetMinutes;
  std::string_view s = trim_white_space(*text);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return kDefaultOffsetMinutes;
  // from_chars accepts a minus sign of its own: without this check "--5" would parse as -5, be
  // negated and come out as 5.
  for (char c : s) {
    if (c < '0' || c > '9') return kDefaultOffsetMinutes;
  }
  // Parsed as a magnitude in 64 bits so that -2147483648 is accepted while
  // 2147483648 is not.
  int64_t magnitude = 0;
  auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  if (error != std::errc{} || end != s.data() + s.size()) return kDefaultOffsetMinutes;
  const int64_t value = negative ? -magnitude : magnitude;
  if (value < INT32_MIN || value > INT32_MAX) return kDefaultOffsetMinutes;
  return static_cast<int32_t>(value);
}

}  // namespace tamrisk::domain
