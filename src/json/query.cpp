/*
 * Splits URL-encoded query text into decoded pairs and fills a record from them through a table of
 * field descriptions. The record path takes the pairs in order, looks each key up in the table and
 * hands its text to that field's own reader; the number parsers at the end serve the text codecs
 * of query.h. A bit set of the fields already met drives both the duplicate check and the last
 * pass over absent fields. The first problem ends the read with a message, and the record may by
 * then be partly filled.
 */
#include "json/query.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "domain/ascii.h"
#include "domain/percent.h"
#include "platform/fs.h"

namespace tamrisk::json {

std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> pairs;
  size_t start = 0;
  // A start equal to the size is still let through: substr then gives an empty piece, which is
  // skipped, and the next start of size + 1 ends the loop.
  while (start <= query.size()) {
    size_t amp = query.find('&', start);
    if (amp == std::string_view::npos) amp = query.size();
    std::string_view piece = query.substr(start, amp - start);
    if (!piece.empty()) {
      size_t eq = piece.find('=');
      // Without "=", eq is npos, so substr takes the whole piece as the key and the value is
      // empty.
      std::string_view key = piece.substr(0, eq);
      std::string_view value = eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1);
      // Decoding comes after the split, so an escaped separator stays data: "a=1%262" gives the
      // value "1&2".
      pairs.emplace_back(platform::fs::lossy_utf8(domain::percent_decode(key, domain::PlusSign::Space)),
                         platform::fs::lossy_utf8(domain::percent_decode(value, domain::PlusSign::Space)));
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
  // Bit i stands for desc.fields[i]. The set has 64 bits, so a table must not hold more than 64
  // fields: a wider shift is undefined.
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
    // A field whose read_text is empty is refused here too, with nothing after the colon.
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
    // The scan goes on after an overflow so that a later bad character is still reported as an
    // invalid digit rather than as a number out of range.
    if (overflow) continue;
    const int d = c - '0';
    if (negative) {
      // Tests before multiplying, so value never leaves the range. For lo = -2147483648 and value
      // = -214748364, the digit 8 gives the limit -214748364 and fits, while 9 gives -214748363
      // and overflows. The branch for positive numbers mirrors this with hi.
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
  if (domain::ascii_iequals(body, "inf") || domain::ascii_iequals(body, "infinity")) {
    out = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return true;
  }
  if (domain::ascii_iequals(body, "nan")) {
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
  // The whole text must match the grammar before from_chars sees it, since from_chars stops
  // quietly at the first character it cannot use and would read "1x" as 1.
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
  // The sign was cut off above because from_chars takes no "+"; putting it back here also turns
  // "-0" into negative zero.
  out = negative ? -value : value;
  return true;
}

}  // namespace detail

}  // namespace tamrisk::json
