/*
 * Implements the request and answer types and the helpers that fill them. Headers are a flat list
 * searched from the front, so repeated names keep the order they were added in. The destructors
 * let go of spool files and descriptors, and the JSON and HTML helpers go through text_response().
 */
#include "server/http.h"

#include "domain/validate_text.h"

#include <unistd.h>

#include <algorithm>

namespace tamrisk::server {

// The view points into the stored value, so it lasts only until the headers change.
std::optional<std::string_view> Headers::get(std::string_view name) const {
  for (const auto& [n, v] : entries_)
    if (iequals(n, name)) return std::string_view(v);
  return std::nullopt;
}

std::vector<std::string_view> Headers::get_all(std::string_view name) const {
  std::vector<std::string_view> out;
  for (const auto& [n, v] : entries_)
    if (iequals(n, name)) out.emplace_back(v);
  return out;
}

void Headers::set(std::string_view name, std::string value) {
  remove(name);
  entries_.emplace_back(std::string(name), std::move(value));
}

void Headers::add(std::string name, std::string value) {
  entries_.emplace_back(std::move(name), std::move(value));
}

void Headers::remove(std::string_view name) {
  std::erase_if(entries_, [&](const Entry& e) { return iequals(e.first, name); });
}

std::string_view Request::capture(std::string_view name) const {
  for (const auto& [n, v] : captures)
    if (n == name) return v;
  return {};
}

SpooledBody::~SpooledBody() {
  if (!owned) return;
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove(path, ignored);
}

FileSlice::~FileSlice() {
  if (fd >= 0) ::close(fd);
}

Response text_response(int status, std::string body, std::string_view content_type) {
  Response r;
  r.status = status;
  r.headers.set("content-type", std::string(content_type));
  r.body = std::move(body);
  return r;
}

Response json_response(int status, std::string json_text) {
  return text_response(status, std::move(json_text), "application/json");
}

Response html_response(int status, std::string html) {
  return text_response(status, std::move(html), "text/html; charset=utf-8");
}

Response empty_response(int status) {
  Response r;
  r.status = status;
  return r;
}

namespace {
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // A digit beyond the end counts as -1, so a cut-off escape such as "%4" stays literal.
    int hi = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
    int lo = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
    // A "%" that starts no escape stays as it is, as browsers leave it.
    if (hi < 0 || lo < 0) {
      out.push_back('%');
      continue;
    }
    // "%41" gives 4 * 16 + 1 = 65, the letter "A"; the two extra steps below skip its digits.
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  // Checked after decoding, since escapes can produce bytes the raw text did not show: "%FF"
  // becomes a lone 0xFF and yields nothing.
  if (!domain::is_valid_utf8(out)) return std::nullopt;
  return out;
}

}  // namespace tamrisk::server
