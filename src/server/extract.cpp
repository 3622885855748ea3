#include "server/extract.h"

#include "json/value.h"

namespace tamrisk::server {

namespace {
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c += 32;
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}
}  // namespace

bool has_json_content_type(const Request& request) {
  auto value = request.headers.get("content-type");
  if (!value) return false;
  std::string mime = lower(trim(value->substr(0, value->find(';'))));
  size_t slash = mime.find('/');
  if (slash == std::string::npos || mime.substr(0, slash) != "application") return false;
  std::string_view subtype = std::string_view(mime).substr(slash + 1);
  return subtype == "json" || subtype.ends_with("+json");
}

Response json_refusal(const json::ReadError& error) {
  if (error.kind == json::ReadError::Kind::Syntax)
    return text_response(400, "Failed to parse the request body as JSON: " + error.text());
  return text_response(422, "Failed to deserialize the JSON body into the target type: " +
                                error.text());
}

Response unsupported_json_type() {
  return text_response(415, "Expected request with `Content-Type: application/json`");
}

Response query_refusal(std::string_view message) {
  return text_response(400, "Failed to deserialize query string: " + std::string(message));
}

std::expected<std::string, json::ReadError> decode_string_member(std::string_view text,
                                                                  std::string_view key) {
  auto value = json::parse(text);
  if (!value) return std::unexpected(value.error());
  json::ReadError error;
  error.kind = json::ReadError::Kind::Data;
  error.line = 1;
  error.column = text.size();
  if (!value->is_object()) {
    error.message = "invalid type: expected struct";
    return std::unexpected(error);
  }
  const json::Value* member = value->find(key);
  if (!member) {
    error.message = "missing field `" + std::string(key) + "`";
    return std::unexpected(error);
  }
  if (!member->is_string()) {
    error.path = std::string(key);
    error.message = "invalid type: expected a string";
    return std::unexpected(error);
  }
  return member->as_string();
}

}  // namespace tamrisk::server
