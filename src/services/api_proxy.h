// The road to the outside services (mail, maps, weather, meetings): the
// maker's API proxy, when one is configured, and the settings of the HTTP
// client (services/http_client.h) their requests go through.
//
// The proxy is on when TAMRISK_API_PROXY names a base address, or when it is
// unset and the build carries a default base (empty by default, so a plain
// build talks to the services directly). Requests to the proxy carry
// "Authorization: Bearer <proxy token>".
//
// Their client speaks over IPv4 only, asks for gzip, and trusts the
// platform's CA store plus the certificates of SSL_CERT_FILE when that is
// set. Nothing here is cached; every call reads the environment anew.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/environment.h"
#include "services/http_client.h"

namespace tamrisk::api_proxy {

// The proxy base without trailing "/", or nothing when the proxy is off.
std::optional<std::string> base_url(const platform::EnvReader& env = platform::process_env);
bool enabled(const platform::EnvReader& env = platform::process_env);
// The base directly followed by the path; the path alone when the proxy is off.
std::string url_for(std::string_view path, const platform::EnvReader& env = platform::process_env);
// TAMRISK_API_PROXY_TOKEN trimmed when it is not blank, else the build's default.
std::string token(const platform::EnvReader& env = platform::process_env);

// The base address of a service's own host: the variable's value (for tests
// and private mirrors, "scheme://host[:port]") when it is set and not blank,
// else the given default.
std::string direct_base(std::string_view variable, std::string_view default_base,
                        const platform::EnvReader& env = platform::process_env);

inline constexpr std::chrono::seconds kDefaultTimeout{20};

// Sets "Authorization" to "Bearer " and the proxy token.
http::Request& authorized_request(http::Request& request,
                                  const platform::EnvReader& env = platform::process_env);

// A new client with the 20-second time-out.
http::Client http_client(const platform::EnvReader& env = platform::process_env);

// "422 Unprocessable Entity"; "599 <unknown status code>" for a number
// without a standard phrase.
std::string status_text(long status);

// The first `count` characters of UTF-8 text (a malformed byte counts as one).
std::string first_chars(std::string_view text, size_t count);

}  // namespace tamrisk::api_proxy
