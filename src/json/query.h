// Query strings: application/x-www-form-urlencoded pairs, and query records
// read through the same field tables as the JSON records (json/record.h).
//
// Values arrive as text, so a present key always gives a value (there is no
// null) and numbers are read from their text with fixed messages:
//  - integers: optional "+"/"-" then decimal digits, nothing else:
//    "cannot parse integer from empty string", "invalid digit found in
//    string", "number too large to fit in target type", "number too small
//    to fit in target type";
//  - floats: decimal with optional sign, fraction and exponent, or inf,
//    infinity, nan in any case: "cannot parse float from empty string",
//    "invalid float literal".
// decode_query refuses a known key met twice ("duplicate field `k`"), a bad
// value ("k: " and its message) and a missing required key ("missing field
// `k`"); unknown keys are skipped. Messages carry no position.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/record.h"

namespace tamrisk::json {

// The pairs of a query string in order: split at "&" (empty pieces
// skipped), then at the first "="; "+" is a space, percent escapes decode to
// bytes, and invalid UTF-8 becomes U+FFFD.
std::vector<std::pair<std::string, std::string>> form_pairs(std::string_view query);
// Every pair in a map; when a key repeats the last value stays. Never fails.
std::map<std::string, std::string> form_map(std::string_view query);

bool read_query_record(std::string_view query, const RecordDesc& desc, void* record, std::string& error);

template <class R>
std::expected<R, std::string> decode_query(std::string_view query) {
  R record{};
  std::string error;
  if (!read_query_record(query, Codec<R>::desc, &record, error)) return std::unexpected(std::move(error));
  return record;
}

namespace detail {
bool parse_integer_text(std::string_view text, int64_t lo, int64_t hi, int64_t& out, std::string& error);
bool parse_float_text(std::string_view text, double& out, std::string& error);
}  // namespace detail

template <>
struct TextCodec<std::string> {
  static bool read(std::string_view text, std::string& v, std::string&) {
    v.assign(text);
    return true;
  }
};

template <class I>
  requires(std::is_same_v<I, int64_t> || std::is_same_v<I, int32_t>)
struct TextCodec<I> {
  static bool read(std::string_view text, I& v, std::string& error) {
    int64_t out = 0;
    if (!detail::parse_integer_text(text, std::numeric_limits<I>::min(), std::numeric_limits<I>::max(), out, error))
      return false;
    v = static_cast<I>(out);
    return true;
  }
};

template <>
struct TextCodec<double> {
  static bool read(std::string_view text, double& v, std::string& error) {
    return detail::parse_float_text(text, v, error);
  }
};

template <class T>
  requires requires { TextCodec<T>::read; }
struct TextCodec<std::optional<T>> {
  static bool read(std::string_view text, std::optional<T>& v, std::string& error) {
    v.emplace();
    return TextCodec<T>::read(text, *v, error);
  }
};

}  // namespace tamrisk::json
