#include "services/api_proxy.h"

#include <curl/curl.h>
#include <unicode/ucnv.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "domain/validate_text.h"
#include "platform/fs.h"
#include "services/ics_fetch.h"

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

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The charset parameter of a content type, lower case; "" when none.
std::string charset_of(std::string_view content_type) {
  std::string lower = ascii_lower(content_type);
  size_t at = lower.find("charset=");
  if (at == std::string::npos) return {};
  std::string value = lower.substr(at + 8);
  value = value.substr(0, value.find(';'));
  std::erase(value, '"');
  return std::string(domain::trim_white_space(value));
}

struct Exchange {
  CURL* curl = nullptr;
  const HttpRequest* request = nullptr;
  std::string body;
  std::string content_type;
  bool too_large = false;
  bool cut = false;            // stopped on purpose after the kept bytes
  bool skipped_success = false;  // a 2xx whose body is not wanted
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line.size() > 13 && ascii_lower(line.substr(0, 13)) == "content-type:") {
    exchange->content_type = std::string(domain::trim_white_space(line.substr(13)));
    return n;
  }
  if (line != "\r\n" && line != "\n") return n;
  long status = 0;
  curl_easy_getinfo(exchange->curl, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 100 && status < 200) {
    exchange->content_type.clear();
    return n;
  }
  if (status >= 200 && status <= 299 && exchange->request->skip_success_body) {
    exchange->skipped_success = true;
    return 0;
  }
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  const size_t n = size * count;
  const size_t limit = exchange->request->body_limit;
  if (exchange->body.size() + n > limit) {
    if (exchange->request->cut_long_body) {
      exchange->body.append(data, limit - exchange->body.size());
      exchange->cut = true;
    } else {
      exchange->too_large = true;
    }
    return 0;
  }
  exchange->body.append(data, n);
  return n;
}

HttpFailure failure_of(CURLcode code, const char* detail) {
  using Kind = HttpFailure::Kind;
  Kind kind = Kind::Transport;
  if (code == CURLE_OPERATION_TIMEDOUT) kind = Kind::Timeout;
  else if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST ||
           code == CURLE_COULDNT_RESOLVE_PROXY)
    kind = Kind::Connect;
  else if (code == CURLE_URL_MALFORMAT || code == CURLE_UNSUPPORTED_PROTOCOL)
    kind = Kind::Build;
  // curl's own detail names at most the host, never the path or query.
  std::string message = detail && *detail ? detail : curl_easy_strerror(code);
  return {kind, std::move(message)};
}

}  // namespace

std::optional<std::string> base_url(const platform::EnvReader& env) {
  std::optional<std::string> value = env("TAMRISK_API_PROXY");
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
  return std::string(default_base);
}

HttpRequest& authorized_request(HttpRequest& request, const platform::EnvReader& env) {
  std::erase_if(request.headers, [](const auto& header) {
    return ascii_lower(header.first) == "authorization";
  });
  request.headers.emplace_back("Authorization", "Bearer " + token(env));
  return request;
}

std::string HttpAnswer::text() const {
  const std::string charset = charset_of(content_type);
  if (charset.empty() || charset == "utf-8" || charset == "utf8") return platform::fs::lossy_utf8(body);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<UConverter, decltype(&ucnv_close)> from(ucnv_open(charset.c_str(), &status),
                                                           ucnv_close);
  // An unknown charset is read as UTF-8, the web's default.
  if (U_FAILURE(status) || !from) return platform::fs::lossy_utf8(body);
  std::unique_ptr<UConverter, decltype(&ucnv_close)> to(ucnv_open("UTF-8", &status), ucnv_close);
  if (U_FAILURE(status) || !to) return platform::fs::lossy_utf8(body);
  std::string out(body.size() * 4 + 16, '\0');
  char* target = out.data();
  const char* source = body.data();
  ucnv_convertEx(to.get(), from.get(), &target, out.data() + out.size(), &source,
                 body.data() + body.size(), nullptr, nullptr, nullptr, nullptr, true, true,
                 &status);
  if (U_FAILURE(status)) return platform::fs::lossy_utf8(body);
  out.resize(static_cast<size_t>(target - out.data()));
  return out;
}

std::expected<HttpAnswer, HttpFailure> HttpClient::send(const HttpRequest& request) const {
  // curl's global set-up is not safe to race; a function-local static runs it once.
  static const CURLcode global_init = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global_init != CURLE_OK)
    return std::unexpected(HttpFailure{HttpFailure::Kind::Build, curl_easy_strerror(global_init)});
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) return std::unexpected(HttpFailure{HttpFailure::Kind::Build, "curl_easy_init failed"});

  Exchange exchange;
  exchange.curl = curl.get();
  exchange.request = &request;
  char detail[CURL_ERROR_SIZE] = {};
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(nullptr, curl_slist_free_all);
  for (const auto& [name, value] : request.headers) {
    std::string line = name + ": " + value;
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (!grown) return std::unexpected(HttpFailure{HttpFailure::Kind::Build, "out of memory"});
    (void)headers.release();
    headers.reset(grown);
  }
  // curl would add "Expect: 100-continue" to larger bodies and wait for it.
  if (request.body) {
    curl_slist* grown = curl_slist_append(headers.get(), "Expect:");
    if (grown) {
      (void)headers.release();
      headers.reset(grown);
    }
  }
  const auto timeout = request.timeout.value_or(timeout_);

  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.method == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  if (request.body) {
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(c, CURLOPT_IPRESOLVE, CURL_IPRESOLVE_V4);
  curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // Loopback addresses never go through a proxy of the environment.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "127.0.0.1,localhost");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  if (ca_file_) curl_easy_setopt(c, CURLOPT_CAINFO, ca_file_->c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &exchange);

  const CURLcode code = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  const bool stopped_on_purpose = exchange.cut || exchange.skipped_success;
  if (exchange.too_large)
    return std::unexpected(HttpFailure{HttpFailure::Kind::TooLarge, "answer body too large", true});
  if (code != CURLE_OK && !(stopped_on_purpose && code == CURLE_WRITE_ERROR)) {
    HttpFailure failed = failure_of(code, detail);
    failed.answered = status > 0;
    return std::unexpected(std::move(failed));
  }
  HttpAnswer answer;
  answer.status = status;
  answer.content_type = std::move(exchange.content_type);
  answer.body = std::move(exchange.body);
  return answer;
}

HttpClient http_client(const platform::EnvReader& env) {
  std::optional<std::filesystem::path> ca_file;
  if (auto file = env("SSL_CERT_FILE"); file && !file->empty()) ca_file = *file;
  return HttpClient(std::chrono::duration_cast<std::chrono::milliseconds>(kDefaultTimeout),
                    std::move(ca_file));
}

std::string status_text(long status) {
  std::string line = ics::status_line(status);
  if (line.find(' ') == std::string::npos) line += " <unknown status code>";
  return line;
}

std::string first_chars(std::string_view text, size_t count) {
  size_t pos = 0;
  for (size_t n = 0; n < count && pos < text.size(); ++n) pos += domain::char_length_at(text, pos);
  return std::string(text.substr(0, pos));
}

}  // namespace tamrisk::api_proxy
