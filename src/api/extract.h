// extract: turns a request's JSON body or query string into its record, or
// into the framework's own refusal, which the server answers as it stands
// (plain text, before any handler runs).
//
// The refusals, in the order they are checked:
//   415 "Expected request with `Content-Type: application/json`"
//       (the content type is not application/json nor application/*+json);
//   400 "Failed to parse the request body as JSON: " + the reader's message
//       (not well-formed JSON, too deep, trailing text);
//   422 "Failed to deserialize the JSON body into the target type: " + the
//       message (well-formed JSON that does not fit the record);
//   400 "Failed to deserialize query string: " + the message.
// Every message carries its path prefix; body messages also their line and
// column. The body-size refusals (413 and the unreadable body) are built by
// the transport with body_too_large / body_unreadable.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/query.h"
#include "json/reader.h"
#include "json/record.h"

namespace tamrisk::extract {

struct Rejection {
  int status = 400;
  std::string body;  // plain text

  bool operator==(const Rejection&) const = default;
};

// application/json, or any application/<x>+json; parameters such as
// "; charset=utf-8" are allowed, type and subtype compare case-insensitively.
bool is_json_content_type(std::optional<std::string_view> content_type);

Rejection missing_json_content_type();
Rejection from_read_error(const json::ReadError& error);
Rejection from_query_error(std::string_view message);
Rejection body_too_large();
Rejection body_unreadable(std::string_view cause);

template <class T>
std::expected<T, Rejection> json_body(std::optional<std::string_view> content_type, std::string_view body) {
  if (!is_json_content_type(content_type)) return std::unexpected(missing_json_content_type());
  auto decoded = json::decode<T>(body);
  if (!decoded) return std::unexpected(from_read_error(decoded.error()));
  return std::move(*decoded);
}

// raw_query is the text after the first "?" of the request target ("" when
// there is none).
template <class T>
std::expected<T, Rejection> query(std::string_view raw_query) {
  auto decoded = json::decode_query<T>(raw_query);
  if (!decoded) return std::unexpected(from_query_error(decoded.error()));
  return std::move(*decoded);
}

}  // namespace tamrisk::extract
