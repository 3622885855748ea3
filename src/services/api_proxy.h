// The road to the outside services (mail, maps, weather, meetings): the
// maker's API proxy, when one is configured, and the HTTP client every
// outside request goes through.
//
// The proxy is on when TAMRISK_API_PROXY names a base address, or when it is
// unset and the build carries a default base (empty by default, so a plain
// build talks to the services directly). Requests to the proxy carry
// "Authorization: Bearer <proxy token>".
//
// The client speaks over IPv4 only, answers gzip, trusts the platform's CA
// store plus the certificates of SSL_CERT_FILE when that is set, and never
// turns certificate checks off. Its failure texts never hold the request's
// address: a direct request may carry a service key in its query. Nothing
// here is cached; every call reads the environment anew. Clients are cheap:
// make one per handler call; a client may be used by one thread at a time.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/environment.h"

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
// What a failed request reads of an answer at most, unless it asks for more.
inline constexpr size_t kDefaultBodyLimit = 8 * 1024 * 1024;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  // Replaces the client's time-out for this request.
  std::optional<std::chrono::milliseconds> timeout;
  // An answer body longer than this fails with TooLarge, or, with
  // `cut_long_body`, is kept up to this many bytes.
  size_t body_limit = kDefaultBodyLimit;
  bool cut_long_body = false;
  // A success answer (2xx) whose body the caller does not need.
  bool skip_success_body = false;
};

// Sets "Authorization" to "Bearer " and the proxy token.
HttpRequest& authorized_request(HttpRequest& request,
                                const platform::EnvReader& env = platform::process_env);

struct HttpAnswer {
  long status = 0;
  std::string content_type;  // as sent, "" when none
  std::string body;          // decoded from gzip when it came so

  // The body as UTF-8 text, decoded by the charset of the content type
  // (UTF-8 when none is named); malformed input becomes U+FFFD.
  std::string text() const;
};

struct HttpFailure {
  enum class Kind { Build, Connect, Timeout, Transport, TooLarge };
  Kind kind;
  // The transport's reason, without the request's address.
  std::string message;
  // The answer's status line had come: the failure struck while reading
  // the body (TooLarge always).
  bool answered = false;
};

class HttpClient {
 public:
  HttpClient(std::chrono::milliseconds timeout, std::optional<std::filesystem::path> ca_file)
      : timeout_(timeout), ca_file_(std::move(ca_file)) {}

  std::chrono::milliseconds timeout() const { return timeout_; }
  const std::optional<std::filesystem::path>& ca_file() const { return ca_file_; }

  // One exchange, no retry; redirects are not followed.
  std::expected<HttpAnswer, HttpFailure> send(const HttpRequest& request) const;

 private:
  std::chrono::milliseconds timeout_;
  std::optional<std::filesystem::path> ca_file_;
};

// A new client with the 20-second time-out.
HttpClient http_client(const platform::EnvReader& env = platform::process_env);

// "422 Unprocessable Entity"; "599 <unknown status code>" for a number
// without a standard phrase.
std::string status_text(long status);

// The first `count` characters of UTF-8 text (a malformed byte counts as one).
std::string first_chars(std::string_view text, size_t count);

}  // namespace tamrisk::api_proxy
