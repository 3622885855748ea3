#include "json/query.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace tamrisk::json {

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding of one key or value; a "%" without two hex digits stays.
std::string percent_decode(std::string_view in) {
  std::string bytes;
  bytes.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < in.size() && hex_digit(in[i + 1]) >= 0 && hex_digit(in[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_digit(in[i + 1]) * 16 + hex_digit(in[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  return bytes;
}

// UTF-8 decoding with replacement: each maximal invalid subpart becomes
// U+FFFD, as the URL standard's decoder does.
std::string utf8_lossy(const std::string& in) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(in.size());
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  const size_t n = in.size();
  size_t i = 0;
  while (i < n) {
    const unsigned char c = s[i];
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    if (len == 0) {
      out += kReplacement;
      ++i;
      continue;
    }
    size_t k = 1;
    for (; k < len && i + k < n; ++k) {
      const unsigned char b = s[i + k];
      const unsigned char min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
      if (b < min || b > max) break;
    }
    if (k == len) {
      out.append(in, i, len);
    } else {
      out += kReplacement;
    }
    i += k;
  }
  return out;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  size_t start = 0;
  while (start <= query.size()) {
    size_t amp = query.find('&', start);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view piece = query.substr(start, amp - start);
    if (!piece.empty()) {
      size_t eq = piece.find('=');
      std::string_view key = piece.substr(0, eq);
      std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
      pairs.emplace_back(utf8_lossy(percent_decode(key)), utf8_lossy(percent_decode(value)));
    }
    start = amp + 1;
  }
  return pairs;
}

std::map<std::string, std::string> form_map(std::string_view query) {
  std::map<std::string, std::string> map;
  for (auto& [k, v] : form_pairs(query)) map.insert_or_assign(std::move(k), std::move(v));
  return map;
}

bool read_query_record(std::string_view query, const RecordDesc& desc, void* record, std::string& error) {
  const size_t n = desc.fields.size();
  uint64_t seen = 0;
  for (const auto& [key, value] : form_pairs(query)) {
    size_t index = n;
    for (size_t i = 0; i < n; ++i) {
      if (desc.fields[i].key == key) {
        index = i;
        break;
      }
    }
    if (index == n) continue;
    const FieldDesc& f = desc.fields[index];
    const uint64_t bit = uint64_t{1} << index;
    if (seen & bit) {
      error = "duplicate field `" + key + "`";
      return false;
    }
    std::string value_error;
    if (!f.read_text || !f.read_text(value, record, value_error)) {
      error = key + ": " + value_error;
      return false;
    }
    seen |= bit;
  }
  for (size_t i = 0; i < n; ++i) {
    if (seen & (uint64_t{1} << i)) continue;
    const FieldDesc& f = desc.fields[i];
    if (f.input == Input::Required) {
      error = "missing field `" + std::string(f.key) + "`";
      return false;
    }
    f.reset(record);
  }
  return true;
}

namespace detail {

bool parse_integer_text(std::string_view text, int64_t lo, int64_t hi, int64_t& out, std::string& error) {
  if (text.empty()) {
    error = "cannot parse integer from empty string";
    return false;
  }
  bool negative = false;
  std::string_view digits = text;
  if (digits[0] == '+' || digits[0] == '-') {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) {
    error = "invalid digit found in string";
    return false;
  }
  // Accumulate toward the sign so that the most negative value fits.
  int64_t value = 0;
  bool overflow = false;
  for (char c : digits) {
    if (c < '0' || c > '9') {
      error = "invalid digit found in string";
      return false;
    }
    if (overflow) continue;
    const int d = c - '0';
    if (negative) {
      if (value < (lo + d) / 10) overflow = true;
      else value = value * 10 - d;
    } else {
      if (value > (hi - d) / 10) overflow = true;
      else value = value * 10 + d;
    }
  }
  if (overflow) {
    error = negative ? "number too small to fit in target type" : "number too large to fit in target type";
    return false;
  }
  out = value;
  return true;
}

bool parse_float_text(std::string_view text, double& out, std::string& error) {
  if (text.empty()) {
    error = "cannot parse float from empty string";
    return false;
  }
  std::string_view body = text;
  bool negative = false;
  if (body[0] == '+' || body[0] == '-') {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  auto lower_equals = [](std::string_view a, std::string_view word) {
    if (a.size() != word.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      char c = a[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != word[i]) return false;
    }
    return true;
  };
  if (lower_equals(body, "inf") || lower_equals(body, "infinity")) {
    out = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return true;
  }
  if (lower_equals(body, "nan")) {
    out = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  // digits [. digits] [e [sign] digits], with at least one digit in the mantissa.
  size_t i = 0, mantissa_digits = 0;
  while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++mantissa_digits;
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++mantissa_digits;
  }
  bool ok = mantissa_digits > 0;
  if (ok && i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    size_t exp_digits = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++exp_digits;
    ok = exp_digits > 0;
  }
  if (!ok || i != body.size()) {
    error = "invalid float literal";
    return false;
  }
  double value = 0;
  auto res = std::from_chars(body.data(), body.data() + body.size(), value);
  if (res.ec == std::errc::result_out_of_range) {
    // Out of a double's range: huge values read as infinity, tiny ones as 0.
    const size_t e = body.find_first_of("eE");
    const bool tiny = e != std::string_view::npos && e + 1 < body.size() && body[e + 1] == '-';
    value = tiny ? 0.0 : std::numeric_limits<double>::infinity();
  }
  out = negative ? -value : value;
  return true;
}

}  // namespace detail

}  // namespace tamrisk::json
