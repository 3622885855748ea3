#include "services/ics_fetch.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <sys/socket.h>

#include <memory>

#include "domain/validate_text.h"

namespace tamrisk::ics {
namespace {

using store::StoreError;

struct ReasonPhrase {
  long status;
  std::string_view text;
};
constexpr ReasonPhrase kReasonPhrases[] = {
    {100, "Continue"}, {101, "Switching Protocols"}, {200, "OK"}, {201, "Created"},
    {202, "Accepted"}, {203, "Non Authoritative Information"}, {204, "No Content"},
    {205, "Reset Content"}, {206, "Partial Content"}, {300, "Multiple Choices"},
    {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"}, {304, "Not Modified"},
    {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
    {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"},
    {404, "Not Found"}, {405, "Method Not Allowed"}, {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"}, {408, "Request Timeout"}, {409, "Conflict"},
    {410, "Gone"}, {411, "Length Required"}, {412, "Precondition Failed"},
    {413, "Payload Too Large"}, {414, "URI Too Long"}, {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"}, {417, "Expectation Failed"}, {418, "I'm a teapot"},
    {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"},
    {424, "Failed Dependency"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
    {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"}, {500, "Internal Server Error"},
    {501, "Not Implemented"}, {502, "Bad Gateway"}, {503, "Service Unavailable"},
    {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"}, {507, "Insufficient Storage"}, {508, "Loop Detected"},
    {510, "Not Extended"}, {511, "Network Authentication Required"},
};

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What the callbacks of one hop saw.
struct Hop {
  CURL* curl = nullptr;
  const FetchOptions* options = nullptr;
  std::string body;
  bool stopped = false;  // the callbacks ended the transfer on purpose
  bool too_large = false;
  std::optional<curl_off_t> declared_too_large;
  bool forbidden_connect = false;
  bool redirecting = false;
  size_t dropped = 0;
  bool reading_body = false;  // a success answer's headers are in
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  if (line != "\r\n" && line != "\n") return n;
  long status = 0;
  curl_easy_getinfo(hop->curl, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 100 && status < 200) return n;  // an interim answer; the real one follows
  if (is_redirect(status)) {
    // Let curl take in the Location (it does so only for a transfer that
    // completes); the body is read and dropped.
    hop->redirecting = true;
    return n;
  }
  if (status < 200 || status > 299) {
    // A failure: its body is of no use.
    hop->stopped = true;
    return 0;
  }
  curl_off_t length = -1;
  curl_easy_getinfo(hop->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length > static_cast<curl_off_t>(hop->options->max_body)) {
    hop->declared_too_large = length;
    hop->stopped = true;
    return 0;
  }
  hop->reading_body = true;
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto* hop = static_cast<Hop*>(user);
  size_t n = size * count;
  if (hop->redirecting) {
    hop->dropped += n;
    if (hop->dropped <= hop->options->max_body) return n;
    hop->stopped = true;
    return 0;
  }
  if (hop->body.size() + n > hop->options->max_body) {
    hop->too_large = true;
    hop->stopped = true;
    return 0;
  }
  hop->body.append(data, n);
  return n;
}

curl_socket_t on_open_socket(void* user, curlsocktype, curl_sockaddr* address) {
  auto* hop = static_cast<Hop*>(user);
  auto ip = IpAddress::from_sockaddr(&address->addr);
  if (!ip || hop->options->rules.forbidden(*ip)) {
    hop->forbidden_connect = true;
    return CURL_SOCKET_BAD;
  }
  return socket(address->family, address->socktype, address->protocol);
}

struct CurlSlist {
  curl_slist* list = nullptr;
  ~CurlSlist() { curl_slist_free_all(list); }
};

// "host:port:addr,addr" for CURLOPT_RESOLVE, so curl connects only to the
// addresses the check has judged.
std::string pinned_addresses(const SubscriptionUrl& url) {
  std::string entry = fmt::format("{}:{}:", url.host, url.port);
  for (size_t i = 0; i < url.addresses.size(); ++i) {
    if (i) entry += ',';
    const IpAddress& ip = url.addresses[i];
    if (ip.v6) entry += '[';
    entry += ip.text();
    if (ip.v6) entry += ']';
  }
  return entry;
}

}  // namespace

std::string status_line(long status) {
  for (const ReasonPhrase& r : kReasonPhrases)
    if (r.status == status) return fmt::format("{} {}", status, r.text);
  return std::to_string(status);
}

store::Result<std::string> fetch_feed(std::string_view address, const FetchOptions& options) {
  const std::string input(address);
  SubscriptionUrl target = TRY(check_subscription_url(input, options.rules));
  auto request_failed = [&](StoreError cause) {
    return std::unexpected(std::move(cause).context("请求失败：" + input));
  };

  // curl's global set-up is not safe to race, and refreshes run side by side
  // on the blocking pool; a function-local static runs it exactly once.
  static const CURLcode global_init = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global_init != CURLE_OK)
    return std::unexpected(
        StoreError::message(curl_easy_strerror(global_init)).context("建立 HTTP 客户端失败"));
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl)
    return std::unexpected(StoreError::message("curl_easy_init failed").context("建立 HTTP 客户端失败"));

  for (int redirects = 0;; ++redirects) {
    Hop hop;
    hop.curl = curl.get();
    hop.options = &options;
    char error_text[CURL_ERROR_SIZE] = {};
    CurlSlist pins;
    if (!target.literal && !target.addresses.empty())
      pins.list = curl_slist_append(nullptr, pinned_addresses(target).c_str());

    CURL* c = curl.get();
    curl_easy_reset(c);
    curl_easy_setopt(c, CURLOPT_URL, target.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
    curl_easy_setopt(c, CURLOPT_USERAGENT, std::string(kUserAgent).c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &hop);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, on_open_socket);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &hop);
    if (pins.list) curl_easy_setopt(c, CURLOPT_RESOLVE, pins.list);

    CURLcode rc = curl_easy_perform(c);
    if (hop.forbidden_connect)
      return std::unexpected(StoreError::message(forbidden_address_message(target.host)));
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && hop.stopped)) {
      std::string detail = error_text[0] ? error_text : curl_easy_strerror(rc);
      // Once a success answer has begun, a broken transfer is a failed read
      // of its body rather than a failed request.
      if (hop.reading_body)
        return std::unexpected(StoreError::message(std::move(detail)).context("读取响应体失败"));
      return request_failed(StoreError::message(std::move(detail)));
    }

    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    curl_easy_getinfo(c, CURLINFO_REDIRECT_URL, &location);
    if (is_redirect(status) && location) {
      if (redirects == options.max_redirects)
        return request_failed(StoreError::message("too many redirects"));
      auto next = check_subscription_url(location, options.rules);
      if (!next) return request_failed(std::move(next).error());
      target = std::move(*next);
      continue;
    }
    // Each hop, the last included, was checked just before it was requested,
    // which stands for the check of the final address.

    if (status < 200 || status > 299)
      return std::unexpected(StoreError::message(fmt::format(
          "服务端返回 {}。如果是 Google 日历的私有地址，请在设置里重新复制一次（旧地址会失效）。",
          status_line(status))));
    if (hop.declared_too_large)
      return std::unexpected(StoreError::message(
          fmt::format("订阅内容太大（{} 字节，上限 16 MB）", *hop.declared_too_large)));
    if (hop.too_large) return std::unexpected(StoreError::message("订阅内容太大（上限 16 MB）"));
    if (!domain::is_valid_utf8(hop.body))
      return std::unexpected(
          StoreError::message("stream did not contain valid UTF-8").context("读取响应体失败"));
    if (hop.body.find("BEGIN:VCALENDAR") == std::string::npos)
      return std::unexpected(
          StoreError::message("这个地址返回的不是 iCalendar 内容（没有 BEGIN:VCALENDAR）"));
    return std::move(hop.body);
  }
}

}  // namespace tamrisk::ics
