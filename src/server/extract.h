// The extraction of request bodies and queries, with the framework's plain
// text refusals that come before a handler's own logic:
//   415 "Expected request with `Content-Type: application/json`"
//   400 "Failed to parse the request body as JSON: <reader message>"
//   422 "Failed to deserialize the JSON body into the target type: <message>"
//   400 "Failed to deserialize query string: <message>"
// A decoder gives the record or a json::ReadError (Syntax → 400, Data → 422).
#pragma once

#include <expected>
#include <string_view>
#include <utility>

#include "json/reader.h"
#include "server/http.h"

namespace tamrisk::server {

// "application/json" or any "application/<x>+json", parameters allowed.
bool has_json_content_type(const Request& request);

Response json_refusal(const json::ReadError& error);
Response unsupported_json_type();
Response query_refusal(std::string_view message);

template <class T, class Decode>
std::expected<T, Response> json_body(const Request& request, Decode&& decode) {
  if (!has_json_content_type(request)) return std::unexpected(unsupported_json_type());
  std::expected<T, json::ReadError> decoded = std::forward<Decode>(decode)(request.body);
  if (!decoded) return std::unexpected(json_refusal(decoded.error()));
  return std::move(*decoded);
}

// Reads a JSON object with one required string member, as small bodies of
// the server core need; messages follow the record decoders'.
std::expected<std::string, json::ReadError> decode_string_member(std::string_view text,
                                                                  std::string_view key);

}  // namespace tamrisk::server
