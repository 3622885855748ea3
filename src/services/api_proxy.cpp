/*
 * Decides from the environment whether requests go through the API proxy or straight to a service,
 * and builds the addresses, the bearer header and the client such requests use. base_url makes the
 * decision; enabled and url_for both ask it, so they agree as long as the environment stays the
 * same between the calls.
 */
#include "services/api_proxy.h"

#include <algorithm>
#include <cctype>

#include "domain/ascii.h"
#include "domain/validate_text.h"

#ifndef TAMRISK_DEFAULT_API_PROXY
#define TAMRISK_DEFAULT_API_PROXY ""
#endif
#ifndef TAMRISK_DEFAULT_API_PROXY_TOKEN
#define TAMRISK_DEFAULT_API_PROXY_TOKEN ""
#endif

namespace tamrisk::api_proxy {

namespace {

constexpr std::string_view kDefaultBase = TAMRISK_DEFAULT_API_PROXY;
constexpr std::string_view kDefaultToken = TAMRISK_DEFAULT_API_PROXY_TOKEN;

std::string strip_trailing_slashes(std::string text) {
  while (!text.empty() && text.back() == '/') text.pop_back();
  return text;
}

}  // namespace

std::optional<std::string> base_url(const platform::EnvReader& env) {
  std::optional<std::string> value = env("TAMRISK_API_PROXY");
  // Only an unset variable falls back to the build's default: one that is set but blank turns the
  // proxy off, whatever the default is.
  if (!value) value = std::string(kDefaultBase);
  if (*value == "off" || domain::is_blank(*value)) return std::nullopt;
  return strip_trailing_slashes(std::move(*value));
}

bool enabled(const platform::EnvReader& env) { return base_url(env).has_value(); }

std::string url_for(std::string_view path, const platform::EnvReader& env) {
  return base_url(env).value_or("") + std::string(path);
}

std::string token(const platform::EnvReader& env) {
  if (auto value = env("TAMRISK_API_PROXY_TOKEN"); value && !domain::is_blank(*value))
    return std::string(domain::trim_white_space(*value));
  return std::string(kDefaultToken);
}

std::string direct_base(std::string_view variable, std::string_view default_base,
                        const platform::EnvReader& env) {
  if (auto value = env(variable); value && !domain::is_blank(*value))
    return strip_trailing_slashes(std::string(domain::trim_white_space(*value)));
  // The default is handed back as given; only the variable's value loses its trailing slashes.
  return std::string(default_base);
}

http::Request& authorized_request(http::Request& request, const platform::EnvReader& env) {
  // Earlier headers go first, in whatever case their names were written, so calling this twice on
  // one request still leaves a single Authorization header.
  std::erase_if(request.headers, [](const auto& header) {
    return domain::ascii_lowered(header.first) == "authorization";
  });
  request.headers.emplace_back("Authorization", "Bearer " + token(env));
  return request;
}

http::Client http_client(const platform::EnvReader& env) {
  http::ClientOptions options;
  options.timeout = kDefaultTimeout;
  if (auto file = env("SSL_CERT_FILE"); file && !file->empty()) options.ca_file = *file;
  options.ipv4_only = true;
  options.accept_gzip = true;
  // Loopback addresses never go through a proxy of the environment.
  options.no_proxy = "127.0.0.1,localhost";
  return http::Client(std::move(options));
}

std::string status_text(long status) {
  std::string line = http::status_line(status);
  if (line.find(' ') == std::string::npos) line += " <unknown status code>";
  return line;
}

std::string first_chars(std::string_view text, size_t count) {
  return std::string(domain::first_scalars(text, count));
}

}  // namespace tamrisk::api_proxy
