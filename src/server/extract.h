// Body and query extraction for handlers, as answers: the record, or the
// framework's plain-text refusal (415, 400, 422; see api/extract.h) ready to
// send before the handler's own logic runs.
#pragma once

#include <expected>

#include "api/extract.h"
#include "server/http.h"

namespace tamrisk::server {

Response rejection_response(const extract::Rejection& rejection);

template <class T>
std::expected<T, Response> json_body(const Request& request) {
  auto decoded = extract::json_body<T>(request.headers.get("content-type"), request.body);
  if (!decoded) return std::unexpected(rejection_response(decoded.error()));
  return std::move(*decoded);
}

template <class T>
std::expected<T, Response> query(const Request& request) {
  auto decoded = extract::query<T>(request.query);
  if (!decoded) return std::unexpected(rejection_response(decoded.error()));
  return std::move(*decoded);
}

}  // namespace tamrisk::server
