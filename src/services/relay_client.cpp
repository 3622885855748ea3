#include "services/relay_client.h"

#include <curl/curl.h>

#include <memory>

#include "services/ics_fetch.h"

namespace tamrisk::relay {

namespace {

std::string_view without_trailing_slashes(std::string_view url) {
  while (url.ends_with('/')) url.remove_suffix(1);
  return url;
}

// A pull's answer runs to tens of MiB: its room is taken once, from the
// length the relay announces, rather than grown piece by piece.
struct BodySink {
  CURL* curl;
  std::string* body;
};

size_t keep_body(char* data, size_t size, size_t count, void* target) {
  auto* sink = static_cast<BodySink*>(target);
  if (sink->body->empty()) {
    curl_off_t length = -1;
    if (curl_easy_getinfo(sink->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length > 0)
      sink->body->reserve(static_cast<size_t>(length));
  }
  sink->body->append(data, size * count);
  return size * count;
}

size_t drop_body(char*, size_t size, size_t count, void*) { return size * count; }

struct CurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct HeaderListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

RelayResult exchange(const std::string& target, const std::string_view* put_body,
                     std::chrono::milliseconds timeout) {
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return std::unexpected(RelayFailure{RelayFailure::Kind::NoClient, "curl_easy_init 失败"});
  CURL* c = curl.get();
  char error_text[CURL_ERROR_SIZE] = {};
  RelayAnswer answer;
  BodySink sink{c, &answer.body};
  std::unique_ptr<curl_slist, HeaderListDeleter> headers;
  curl_easy_setopt(c, CURLOPT_URL, target.c_str());
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
  // A relay on this machine is never reached through a proxy of the
  // environment: the address check that allowed it judged the loopback host.
  curl_easy_setopt(c, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
  if (put_body) {
    headers.reset(curl_slist_append(nullptr, "content-type: application/octet-stream"));
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, "PUT");
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, put_body->data());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(put_body->size()));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, drop_body);
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, keep_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  }
  CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    std::string text = error_text[0] ? std::string(error_text) : curl_easy_strerror(rc);
    return std::unexpected(RelayFailure{RelayFailure::Kind::Request, std::move(text)});
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &answer.status);
  return answer;
}

}  // namespace

std::string push_target(std::string_view relay_url, std::string_view group_id,
                        std::string_view device_id) {
  std::string target(without_trailing_slashes(relay_url));
  target += "/g/";
  target += group_id;
  target += '/';
  target += device_id;
  return target;
}

std::string pull_target(std::string_view relay_url, std::string_view group_id, int64_t since,
                        std::string_view device_id) {
  std::string target(without_trailing_slashes(relay_url));
  target += "/g/";
  target += group_id;
  target += "?since=";
  target += std::to_string(since);
  target += "&except=";
  target += device_id;
  return target;
}

std::string RelayAnswer::status_text() const { return ics::status_line(status); }

RelayResult put_envelope(const std::string& target, std::string_view body,
                         std::chrono::milliseconds timeout) {
  return exchange(target, &body, timeout);
}

RelayResult get_entries(const std::string& target, std::chrono::milliseconds timeout) {
  return exchange(target, nullptr, timeout);
}

}  // namespace tamrisk::relay
