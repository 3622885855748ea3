/*
 * Decides whether a request's content type counts as JSON and builds the refusals for requests
 * that cannot be turned into a record. The templates in the header call the check first and decode
 * afterwards, so a wrong content type is answered before the body is looked at. Each builder only
 * pairs a status with a text.
 */
#include "api/extract.h"

#include "domain/ascii.h"

namespace tamrisk::extract {

namespace {

std::string lower_trimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return domain::ascii_lowered(s);
}

}  // namespace

bool is_json_content_type(std::optional<std::string_view> content_type) {
  if (!content_type) return false;
  std::string_view essence = *content_type;
  // Without a ';' find gives npos and the whole text is kept.
  essence = essence.substr(0, essence.find(';'));
  const std::string mime = lower_trimmed(essence);
  const size_t slash = mime.find('/');
  if (slash == std::string::npos) return false;
  const std::string_view type = std::string_view(mime).substr(0, slash);
  const std::string_view subtype = std::string_view(mime).substr(slash + 1);
  if (type != "application") return false;
  // The length test refuses a bare "+json", which is 5 characters long; "problem+json" passes.
  return subtype == "json" || (subtype.size() > 5 && subtype.ends_with("+json"));
}

Rejection missing_json_content_type() {
  return {415, "Expected request with `Content-Type: application/json`"};
}

Rejection from_read_error(const json::ReadError& error) {
  // Only the Data kind becomes 422; every other kind is answered as 400.
  if (error.kind == json::ReadError::Kind::Data)
    return {422, "Failed to deserialize the JSON body into the target type: " + error.text()};
  return {400, "Failed to parse the request body as JSON: " + error.text()};
}

Rejection from_query_error(std::string_view message) {
  return {400, "Failed to deserialize query string: " + std::string(message)};
}

Rejection body_too_large() { return {413, "Failed to buffer the request body: length limit exceeded"}; }

Rejection body_unreadable(std::string_view cause) {
  return {400, "Failed to buffer the request body: " + std::string(cause)};
}

}  // namespace tamrisk::extract
