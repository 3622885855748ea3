#include "services/inbox/tls_transport.h"

#include <curl/curl.h>
#include <poll.h>

#include <cerrno>
#include <cstring>

namespace tamrisk::inbox {

struct TlsTransport::Handle {
  CURL* curl = nullptr;
  char error[CURL_ERROR_SIZE] = {};
  ~Handle() {
    if (curl) curl_easy_cleanup(curl);
  }
};

namespace {

// libcurl's reason, with the detail of its error buffer when it has one.
std::string curl_text(CURLcode code, const char* detail) {
  std::string text = curl_easy_strerror(code);
  if (detail && *detail) text += std::string("（") + detail + "）";
  return text;
}

// A host that could change what the URL names (a path, a user, a port) is
// refused rather than passed on.
bool plain_host(std::string_view host) {
  if (host.empty()) return false;
  for (unsigned char c : host)
    if (c <= ' ' || c == 0x7f || c == '/' || c == '?' || c == '#' || c == '@' || c == '\\')
      return false;
  return true;
}

std::expected<void, std::string> wait_for(CURL* curl, short events) {
  curl_socket_t socket = CURL_SOCKET_BAD;
  if (curl_easy_getinfo(curl, CURLINFO_ACTIVESOCKET, &socket) != CURLE_OK || socket == CURL_SOCKET_BAD)
    return std::unexpected("连接已经关了");
  pollfd entry{static_cast<int>(socket), events, 0};
  while (true) {
    int ready = ::poll(&entry, 1, -1);
    if (ready > 0) return {};
    if (ready < 0 && errno != EINTR) return std::unexpected(std::string("poll: ") + std::strerror(errno));
  }
}

}  // namespace

TlsTransport::TlsTransport(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
TlsTransport::~TlsTransport() = default;

std::expected<std::unique_ptr<TlsTransport>, std::string> TlsTransport::create(const TlsOptions& options) {
  static const CURLcode global_init = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (global_init != CURLE_OK) return std::unexpected(curl_text(global_init, nullptr));
  auto handle = std::make_unique<Handle>();
  handle->curl = curl_easy_init();
  if (!handle->curl) return std::unexpected("curl_easy_init 失败");
  CURL* curl = handle->curl;
  CURLcode code = CURLE_OK;
  auto set = [&](auto option, auto value) {
    if (code == CURLE_OK) code = curl_easy_setopt(curl, option, value);
  };
  set(CURLOPT_ERRORBUFFER, handle->error);
  // With connect-only, an https URL stops right after the TLS handshake,
  // before any HTTP is spoken; an imaps URL would instead go on to read the
  // greeting and log in itself.
  set(CURLOPT_CONNECT_ONLY, 1L);
  set(CURLOPT_PROTOCOLS_STR, "https");
  set(CURLOPT_SSL_ENABLE_ALPN, 0L);
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  // The mailbox is always reached directly, whatever proxy the environment
  // names.
  set(CURLOPT_PROXY, "");
  set(CURLOPT_NOPROXY, "*");
  set(CURLOPT_TCP_KEEPALIVE, 1L);
  set(CURLOPT_NOSIGNAL, 1L);
  if (options.ca_file) set(CURLOPT_CAINFO, options.ca_file->c_str());
  if (code != CURLE_OK) return std::unexpected(curl_text(code, handle->error));
  return std::unique_ptr<TlsTransport>(new TlsTransport(std::move(handle)));
}

std::expected<void, std::string> TlsTransport::connect(std::string_view host, uint16_t port) {
  if (!plain_host(host)) return std::unexpected("主机名不对：「" + std::string(host) + "」");
  std::string name(host);
  if (name.find(':') != std::string::npos && name.front() != '[') name = "[" + name + "]";
  std::string url = "https://" + name + ":" + std::to_string(port) + "/";
  CURL* curl = handle_->curl;
  handle_->error[0] = '\0';
  CURLcode code = curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  if (code == CURLE_OK) code = curl_easy_perform(curl);
  if (code != CURLE_OK) return std::unexpected(curl_text(code, handle_->error));
  return {};
}

std::expected<void, std::string> TlsTransport::send(std::string_view bytes) {
  CURL* curl = handle_->curl;
  while (!bytes.empty()) {
    size_t sent = 0;
    handle_->error[0] = '\0';
    CURLcode code = curl_easy_send(curl, bytes.data(), bytes.size(), &sent);
    if (code == CURLE_AGAIN) {
      if (auto waited = wait_for(curl, POLLOUT); !waited) return waited;
      continue;
    }
    if (code != CURLE_OK) return std::unexpected(curl_text(code, handle_->error));
    bytes.remove_prefix(sent);
  }
  return {};
}

std::expected<size_t, std::string> TlsTransport::receive(char* buffer, size_t capacity) {
  CURL* curl = handle_->curl;
  while (true) {
    size_t received = 0;
    handle_->error[0] = '\0';
    // Asked first, polled only on AGAIN: TLS may hold decrypted bytes that
    // the socket no longer shows as readable.
    CURLcode code = curl_easy_recv(curl, buffer, capacity, &received);
    if (code == CURLE_OK) return received;
    if (code != CURLE_AGAIN) return std::unexpected(curl_text(code, handle_->error));
    if (auto waited = wait_for(curl, POLLIN); !waited) return std::unexpected(waited.error());
  }
}

}  // namespace tamrisk::inbox
